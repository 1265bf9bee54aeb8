/*
 * Builds and reads the Encapsulated PDF DICOM objects of reports with DCMTK, and shapes typed
 * texts into DICOM attribute values. makeReportObject fills a dataset from a ReportObject, using
 * evenPdf for the document, and writes the whole file with its meta header into a memory buffer.
 * encapsulatedPdf reads such bytes back. newUid makes the UIDs under the configured root.
 */
#include "dicom/report_object.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QRandomGenerator>
#include <vector>

namespace rs::dicom {

QByteArray evenPdf(QByteArray pdf) {
    // For example, a 1001-byte PDF becomes 1002 bytes.
    if (pdf.size() % 2 != 0)
        pdf.append('\n');
    return pdf;
}

QString newUid(const QString& root) {
    // 96 random bits, written in decimal (at most 29 digits, no leading zero): unique without a clock or a host
    // number, and short enough for any root the settings accept.
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words);
    QString digits;
    // Long division of the 96-bit number in the three words (words[0] most significant) by 10.
    // Each pass leaves the quotient in the words and prepends the remainder as the next digit. The
    // isEmpty test makes a zero value give "0".
    while (words[0] != 0 || words[1] != 0 || words[2] != 0 || digits.isEmpty()) {
        quint64 rest = 0;
        for (quint32& word : words) {
            // rest is below 10, so the shifted value fits in 64 bits and each quotient fits back
            // in 32 bits.
            const quint64 part = (rest << 32) | word;
            word = quint32(part / 10);
            rest = part % 10;
        }
        digits.prepend(QChar(u'0' + char16_t(rest)));
    }
    const QString prefix = root.isEmpty() ? QString::fromLatin1(SITE_INSTANCE_UID_ROOT) : root;
    return prefix + u'.' + digits;
}

QString singleValue(const QString& typed, int maxChars) {
    QString value = typed;
    for (QChar& c : value) {
        if (c == u'\\')
            c = u'/';
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    // Trimming again after the cut drops blanks left at the new end. For example, " ab cd" with
    // maxChars 3 gives "ab " and then "ab".
    return value.trimmed().left(maxChars).trimmed();
}

QString personNameValue(const QString& typed) {
    QString value = typed;
    // simplified collapses the spaces left by the separators, so "Wang^^Li" becomes "Wang Li"
    // before the cut to 64.
    for (QChar& c : value)
        if (c == u'\\' || c == u'^' || c == u'=')
            c = u' ';
    return singleValue(value.simplified(), 64);
}

QByteArray makeReportObject(const ReportObject& o, QString* error) {
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    // Every attribute here holds one value: a \ that came in from elsewhere would make it two.
    auto put = [&](const DcmTagKey& tag, const QString& value) {
        // Texts go in as UTF-8, which matches the ISO_IR 192 character set written first.
        ds->putAndInsertString(tag, QString(value).replace(u'\\', u'/').toUtf8().constData());
    };
    const QString date = o.made.toString(QStringLiteral("yyyyMMdd"));
    const QString time = o.made.toString(QStringLiteral("HHmmss"));
    put(DCM_SpecificCharacterSet, QStringLiteral("ISO_IR 192"));
    put(DCM_SOPClassUID, QString::fromLatin1(UID_EncapsulatedPDFStorage));
    put(DCM_SOPInstanceUID, o.sopInstanceUid);
    put(DCM_StudyInstanceUID, o.studyInstanceUid);
    put(DCM_SeriesInstanceUID, o.seriesInstanceUid);
    put(DCM_PatientName, o.patientName);
    put(DCM_PatientID, o.patientId);
    put(DCM_PatientBirthDate, o.birthDate);
    put(DCM_PatientSex, o.sex);
    put(DCM_AccessionNumber, o.accessionNumber);
    put(DCM_StudyDate, date);
    put(DCM_StudyTime, time);
    // StudyID and ReferringPhysicianName are written empty: present, but with no value.
    put(DCM_StudyID, QString());
    put(DCM_ReferringPhysicianName, QString());
    put(DCM_Modality, QStringLiteral("DOC"));
    // Every report object gets the same series number, 9001.
    put(DCM_SeriesNumber, QStringLiteral("9001"));
    put(DCM_SeriesDescription, QStringLiteral("影像诊断报告"));
    put(DCM_Manufacturer, QStringLiteral("ReportStation"));
    put(DCM_InstanceNumber, QString::number(o.instanceNumber));
    put(DCM_ContentDate, date);
    put(DCM_ContentTime, time);
    put(DCM_AcquisitionDateTime, date + time);
    put(DCM_ConversionType, QStringLiteral("WSD"));
    put(DCM_BurnedInAnnotation, QStringLiteral("YES"));
    put(DCM_DocumentTitle, o.correction ? o.title + QStringLiteral("（更正）") : o.title);
    put(DCM_MIMETypeOfEncapsulatedDocument, QStringLiteral("application/pdf"));
    // The content description says which instance holds the report as it stands now.
    put(DCM_ImageComments,
        o.correction ? QStringLiteral("更正报告：取代本序列中编号较小的报告") : QStringLiteral("报告"));
    const QByteArray pdf = evenPdf(o.pdf);
    ds->putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8*>(pdf.constData()),
                               unsigned(pdf.size()));
    // validateMetaInfo fills the meta header for explicit little endian. If it fails, the write is
    // skipped and the error path below is taken.
    OFCondition cond = file.validateMetaInfo(EXS_LittleEndianExplicit);
    // The buffer is the encoded length plus 1024 spare bytes, so the whole file fits in memory.
    const Uint32 length = file.calcElementLength(EXS_LittleEndianExplicit, EET_ExplicitLength) + 1024;
    std::vector<char> buffer(length);
    DcmOutputBufferStream out(buffer.data(), length);
    if (cond.good()) {
        file.transferInit();
        cond = file.write(out, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
        file.transferEnd();
    }
    if (cond.bad()) {
        *error = QStringLiteral("无法生成 DICOM 报告对象：%1").arg(QString::fromLocal8Bit(cond.text()));
        return {};
    }
    void* written = nullptr;
    offile_off_t size = 0;
    out.flushBuffer(written, size);
    // The bytes are copied out of buffer before it is freed at return.
    return QByteArray(static_cast<const char*>(written), qsizetype(size));
}

QByteArray encapsulatedPdf(const QByteArray& bytes, QString* sopInstanceUid) {
    DcmInputBufferStream in;
    in.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
    // setEos marks the buffer as the whole stream, so read does not wait for more data.
    in.setEos();
    DcmFileFormat file;
    file.transferInit();
    const OFCondition cond = file.read(in);
    file.transferEnd();
    if (cond.bad())
        return {};
    const Uint8* data = nullptr;
    unsigned long count = 0;
    // With no encapsulated document the result is empty and sopInstanceUid is left unchanged.
    if (file.getDataset()->findAndGetUint8Array(DCM_EncapsulatedDocument, data, &count).bad())
        return {};
    if (sopInstanceUid) {
        OFString uid;
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
        *sopInstanceUid = QString::fromLatin1(uid.c_str());
    }
    // The data belongs to the dataset, so it is copied before file is destroyed.
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
}

} // namespace rs::dicom
