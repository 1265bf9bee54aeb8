#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace rs::dicom {

// What an Encapsulated PDF object of a report holds.
struct ReportObject {
    QByteArray pdf;      // even in length (evenPdf), so the encapsulated document is the PDF byte for byte
    QString patientName; // DICOM person name, groups included
    QString patientId;
    QString sex; // M, F, O or empty
    QString birthDate;
    QString accessionNumber;
    QString studyInstanceUid;
    QString seriesInstanceUid;
    QString sopInstanceUid;
    int instanceNumber = 1;
    QString title;           // the document's title
    bool correction = false; // a later instance of the series: the report was modified
    QDateTime made;          // local time of making
};

// The PDF, with a line end added when its length is odd: DICOM values have even lengths, and a PDF reader ignores
// what follows %%EOF, so the PACS keeps exactly these bytes.
QByteArray evenPdf(QByteArray pdf);
// A new UID under root (DCMTK's own root when empty): the root, a dot and a random number of at most 29 digits.
QString newUid(const QString& root);
// A typed text as the value of a DICOM attribute: one value (a \ would start a second one, and becomes /), no
// control characters (they become spaces), at most maxChars characters.
QString singleValue(const QString& typed, int maxChars);
// A typed name as a person name of one part: the separators of a name's parts and groups (^ and =) and the \ become
// spaces, and it is cut to the 64 characters of a group.
QString personNameValue(const QString& typed);
// The object as a DICOM file (meta header, explicit little endian, UTF-8 texts). Empty with error set on failure.
QByteArray makeReportObject(const ReportObject& object, QString* error);
// The encapsulated PDF and the SOP instance UID of such a file (tests, the admin tool).
QByteArray encapsulatedPdf(const QByteArray& file, QString* sopInstanceUid = nullptr);

} // namespace rs::dicom
