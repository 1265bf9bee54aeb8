/*
 * Sets up and runs DICOM associations with DCMTK. prepareScu configures a DcmSCU. connectScu then
 * starts the network, optionally installs a transport layer whose connections register their
 * socket with a NetworkAbort, and negotiates. Every failure is turned into a Chinese message
 * naming the server. sendObject parses a DICOM file from memory and stores it on the PACS with
 * C-STORE. NetworkAbort's socket and flag are guarded by one mutex, since the querying thread
 * attaches and detaches while another thread may abort.
 */
#include "dicom/dicom_net.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/oflog/oflog.h>

#include <sys/socket.h>

namespace rs::dicom {

namespace {
void quietLog() {
    // DCMTK logs every refused association to the terminal; the program says what went wrong itself.
    static std::once_flag once;
    // call_once makes the log level be set once, even when several threads start associations at
    // the same time.
    std::call_once(once, [] { OFLog::configure(OFLogger::FATAL_LOG_LEVEL); });
}

// A plain TCP connection whose socket the abort knows while it is open.
class WatchedConnection final : public DcmTCPConnection {
public:
    // Attaching in the constructor lets an abort requested before the connection existed shut the
    // socket at once.
    WatchedConnection(DcmNativeSocketType socket, NetworkAbort& abort) : DcmTCPConnection(socket), m_abort(abort) {
        m_abort.attach(socket);
    }
    ~WatchedConnection() override { m_abort.detach(); }
    WatchedConnection(const WatchedConnection&) = delete;
    WatchedConnection& operator=(const WatchedConnection&) = delete;
    void closeTransportConnection() override {
        // Detached before DCMTK closes the socket, so an abort arriving later cannot shut a
        // descriptor number that the system may already have given to another file.
        m_abort.detach();
        DcmTCPConnection::closeTransportConnection();
    }

private:
    NetworkAbort& m_abort;
};

// Makes the association's connection a watched one. DCMTK hands a transport layer to the association only as its
// "secure" layer: the connection made here is plain TCP all the same, and its handshake does nothing.
class WatchedLayer final : public DcmTransportLayer {
public:
    explicit WatchedLayer(NetworkAbort& abort) : m_abort(abort) {}
    // The OFBool argument is ignored. Every connection is a plain watched TCP connection.
    DcmTransportConnection* createConnection(DcmNativeSocketType socket, OFBool) override {
        return new WatchedConnection(socket, m_abort);
    }

private:
    NetworkAbort& m_abort;
};

// DcmSCU keeps the setting of a transport layer to its subclasses; every association here is a plain DcmSCU.
struct TransportLayerSetter : DcmSCU {
    static OFCondition set(DcmSCU& scu, DcmTransportLayer* layer) {
        // useSecureConnection is protected in DcmSCU. Naming it inside this derived class makes
        // the pointer-to-member legal, and it can then be applied to any DcmSCU object.
        return (scu.*(&TransportLayerSetter::useSecureConnection))(layer);
    }
};
} // namespace

// The layer holds a reference to this object, so the NetworkAbort must outlive every association
// that uses its layer.
NetworkAbort::NetworkAbort() : m_layer(std::make_unique<WatchedLayer>(*this)) {}
NetworkAbort::~NetworkAbort() = default;

void NetworkAbort::abort() {
    const std::lock_guard lock(m_mutex);
    // The flag is set even when no socket is attached yet, so attach can act on it later.
    m_aborted = true;
    // Shut, not closed: the socket stays the connection's until DCMTK closes it, so its number is never another's.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

bool NetworkAbort::aborted() const {
    const std::lock_guard lock(m_mutex);
    return m_aborted;
}

void NetworkAbort::attach(int socket) {
    const std::lock_guard lock(m_mutex);
    m_socket = socket;
    // The abort came first: the new connection is shut as soon as it exists, and the query fails
    // instead of waiting.
    if (m_aborted)
        ::shutdown(m_socket, SHUT_RDWR);
}

void NetworkAbort::detach() {
    const std::lock_guard lock(m_mutex);
    // After this, abort only sets the flag.
    m_socket = -1;
}

QString serverName(const QString& role, const DicomPeer& peer) {
    // The first arg fills three places and the second fills the port. For example, role PACS, AE
    // title ARCHIVE, host pacs and port 104 give "PACS ARCHIVE（pacs:104）".
    return QStringLiteral("%1 %2（%3:%4）").arg(role, peer.aeTitle, peer.host).arg(peer.port);
}

void prepareScu(DcmSCU& scu, const DicomSettings& settings, const DicomPeer& peer, const char* abstractSyntax) {
    quietLog();
    // AE titles are converted as Latin-1 and the host name as UTF-8.
    scu.setAETitle(settings.ownAeTitle.toLatin1().constData());
    scu.setPeerAETitle(peer.aeTitle.toLatin1().constData());
    scu.setPeerHostName(peer.host.toUtf8().constData());
    scu.setPeerPort(Uint16(peer.port));
    scu.setConnectionTimeout(settings.connectTimeoutSeconds);
    scu.setACSETimeout(Uint32(settings.timeoutSeconds));
    scu.setDIMSETimeout(Uint32(settings.timeoutSeconds));
    // Non-blocking mode is what makes the DIMSE timeout apply while waiting for an answer.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setMaxReceivePDULength(ASC_DEFAULTMAXPDU);
    OFList<OFString> syntaxes;
    // Both little-endian transfer syntaxes are offered in the one context, explicit VR first.
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(abstractSyntax, syntaxes);
}

QString networkError(const QString& server, const DicomSettings& settings, const OFCondition& cond,
                     const QString& what) {
    const QString detail = QString::fromLocal8Bit(cond.text());
    // A timeout is recognised by its condition code or, failing that, by the word in DCMTK's text.
    if (cond == DUL_READTIMEOUT || cond == DIMSE_READPDVFAILED || cond == DIMSE_NODATAAVAILABLE ||
        detail.contains(QLatin1String("timeout"), Qt::CaseInsensitive))
        return QStringLiteral("%1 没有在 %2 秒内回答（%3）。等待回答的时间是设置 [dicom] 的 timeout。")
            .arg(server)
            .arg(settings.timeoutSeconds)
            .arg(what);
    return QStringLiteral("与 %1 的通讯出错（%2）：%3").arg(server, what, detail);
}

QString connectScu(DcmSCU& scu, const QString& server, const DicomSettings& settings, NetworkAbort* abort) {
    OFCondition cond = scu.initNetwork();
    // The layer is installed only when initNetwork succeeded and an abort was given. Otherwise
    // DCMTK's own plain connection is used.
    if (cond.good() && abort)
        cond = TransportLayerSetter::set(scu, abort->layer());
    if (cond.bad())
        return QStringLiteral("无法启动 DICOM 网络：%1").arg(QString::fromLocal8Bit(cond.text()));
    cond = scu.negotiateAssociation();
    // The server accepted the association but none of the offered contexts.
    if (cond == NET_EC_NoAcceptablePresentationContexts)
        return QStringLiteral("%1 不接受这类请求（没有可用的表示上下文）。请检查它的设置。").arg(server);
    if (cond.bad()) {
        const QString detail = QString::fromLocal8Bit(cond.text());
        // Recognised either by the condition code or by "reject" in the text, since the same
        // refusal can arrive in either form.
        if (cond == DUL_ASSOCIATIONREJECTED || detail.contains(QLatin1String("reject"), Qt::CaseInsensitive))
            return QStringLiteral(
                       "%1 拒绝了连接：请检查这台工作站的 AE 名称（%2）和服务器的 AE 名称（%3）是否与服务器上"
                       "登记的一致。（%4）")
                .arg(server, settings.ownAeTitle, QString::fromLatin1(scu.getPeerAETitle().c_str()), detail);
        // Connected, but the server did not answer the association request in time: the answer's timeout.
        if (cond == DUL_READTIMEOUT || detail.contains(QLatin1String("timeout"), Qt::CaseInsensitive))
            return networkError(server, settings, cond, QStringLiteral("建立连接"));
        // Anything else is treated as the connection itself failing, which is bounded by the
        // connect timeout.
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
    // The buffer is read straight from fileBytes without a copy. setEos tells the parser that no
    // more data will follow.
    stream.setBuffer(fileBytes.constData(), offile_off_t(fileBytes.size()));
    stream.setEos();
    DcmFileFormat file;
    // transferInit and transferEnd bracket the read, as DCMTK's stream reading expects.
    file.transferInit();
    OFCondition cond = file.read(stream);
    file.transferEnd();
    if (cond.bad()) {
        result.message = QStringLiteral("待发送的 DICOM 对象已损坏：%1").arg(QString::fromLocal8Bit(cond.text()));
        return result;
    }
    const QString server = serverName(QStringLiteral("PACS"), settings.pacs);
    DcmSCU scu;
    // The only context offered is Encapsulated PDF Storage, so only such objects can be sent.
    prepareScu(scu, settings, settings.pacs, UID_EncapsulatedPDFStorage);
    // No NetworkAbort is passed, so this send can only end by success, failure or timeout.
    if (const QString error = connectScu(scu, server, settings); !error.isEmpty()) {
        result.message = error;
        return result;
    }
    // The empty transfer syntax accepts whichever syntax the PACS chose for this abstract syntax.
    const T_ASC_PresentationContextID context = scu.findPresentationContextID(UID_EncapsulatedPDFStorage, "");
    Uint16 status = 0;
    cond = scu.sendSTORERequest(context, OFFilename(), file.getDataset(), status);
    if (cond.bad()) {
        // After a failed store the association is aborted, not released, because the peer's state
        // is unknown.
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
