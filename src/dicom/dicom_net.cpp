#include "dicom/dicom_net.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/oflog/oflog.h>

#include <mutex>

namespace rs::dicom {

namespace {
void quietLog() {
    // DCMTK logs every refused association to the terminal; the program says what went wrong itself.
    static std::once_flag once;
    std::call_once(once, [] { OFLog::configure(OFLogger::FATAL_LOG_LEVEL); });
}
} // namespace

QString serverName(const QString& role, const DicomPeer& peer) {
    return QStringLiteral("%1 %2（%3:%4）").arg(role, peer.aeTitle, peer.host).arg(peer.port);
}

void prepareScu(DcmSCU& scu, const DicomSettings& settings, const DicomPeer& peer, const char* abstractSyntax) {
    quietLog();
    scu.setAETitle(settings.ownAeTitle.toLatin1().constData());
    scu.setPeerAETitle(peer.aeTitle.toLatin1().constData());
    scu.setPeerHostName(peer.host.toUtf8().constData());
    scu.setPeerPort(Uint16(peer.port));
    scu.setConnectionTimeout(settings.connectTimeoutSeconds);
    scu.setACSETimeout(Uint32(settings.timeoutSeconds));
    scu.setDIMSETimeout(Uint32(settings.timeoutSeconds));
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setMaxReceivePDULength(ASC_DEFAULTMAXPDU);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(abstractSyntax, syntaxes);
}

QString networkError(const QString& server, const DicomSettings& settings, const OFCondition& cond,
                     const QString& what) {
    const QString detail = QString::fromLocal8Bit(cond.text());
    if (cond == DUL_READTIMEOUT || cond == DIMSE_READPDVFAILED || cond == DIMSE_NODATAAVAILABLE ||
        detail.contains(QLatin1String("timeout"), Qt::CaseInsensitive))
        return QStringLiteral("%1 没有在 %2 秒内回答（%3）。").arg(server).arg(settings.timeoutSeconds).arg(what);
    return QStringLiteral("与 %1 的通讯出错（%2）：%3").arg(server, what, detail);
}

QString connectScu(DcmSCU& scu, const QString& server, const DicomSettings& settings) {
    OFCondition cond = scu.initNetwork();
    if (cond.bad())
        return QStringLiteral("无法启动 DICOM 网络：%1").arg(QString::fromLocal8Bit(cond.text()));
    cond = scu.negotiateAssociation();
    if (cond == NET_EC_NoAcceptablePresentationContexts)
        return QStringLiteral("%1 不接受这类请求（没有可用的表示上下文）。请检查它的设置。").arg(server);
    if (cond.bad()) {
        const QString detail = QString::fromLocal8Bit(cond.text());
        if (cond == DUL_ASSOCIATIONREJECTED || detail.contains(QLatin1String("reject"), Qt::CaseInsensitive))
            return QStringLiteral("%1 拒绝了连接（请检查双方的 AE 名称）：%2").arg(server, detail);
        return QStringLiteral("无法连接 %1（连接等待 %2 秒）：%3。请检查服务器是否在运行以及网络。")
            .arg(server)
            .arg(settings.connectTimeoutSeconds)
            .arg(detail);
    }
    return {};
}

SendResult sendObject(const DicomSettings& settings, const QByteArray& fileBytes) {
    SendResult result;
    DcmInputBufferStream stream;
    stream.setBuffer(fileBytes.constData(), offile_off_t(fileBytes.size()));
    stream.setEos();
    DcmFileFormat file;
    file.transferInit();
    OFCondition cond = file.read(stream);
    file.transferEnd();
    if (cond.bad()) {
        result.message = QStringLiteral("待发送的 DICOM 对象已损坏：%1").arg(QString::fromLocal8Bit(cond.text()));
        return result;
    }
    const QString server = serverName(QStringLiteral("PACS"), settings.pacs);
    DcmSCU scu;
    prepareScu(scu, settings, settings.pacs, UID_EncapsulatedPDFStorage);
    if (const QString error = connectScu(scu, server, settings); !error.isEmpty()) {
        result.message = error;
        return result;
    }
    const T_ASC_PresentationContextID context = scu.findPresentationContextID(UID_EncapsulatedPDFStorage, "");
    Uint16 status = 0;
    cond = scu.sendSTORERequest(context, OFFilename(), file.getDataset(), status);
    if (cond.bad()) {
        scu.abortAssociation();
        result.message = networkError(server, settings, cond, QStringLiteral("发送报告"));
        return result;
    }
    scu.releaseAssociation();
    // 0x0000 success; 0xB000, 0xB006, 0xB007 are warnings: the PACS kept the object.
    if (status == 0x0000 || (status & 0xF000) == 0xB000) {
        result.ok = true;
        if (status != 0)
            result.message = QStringLiteral("%1 收下了报告，但有警告（状态 0x%2）。")
                                 .arg(server)
                                 .arg(status, 4, 16, QLatin1Char('0'));
        return result;
    }
    result.message = QStringLiteral("%1 拒收了报告（状态 0x%2）。").arg(server).arg(status, 4, 16, QLatin1Char('0'));
    return result;
}

} // namespace rs::dicom
