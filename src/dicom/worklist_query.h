#pragma once

#include "dicom/dicom_net.h"
#include "dicom/dicom_settings.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

namespace rs::dicom {

// One scheduled procedure step of the modality worklist, its texts in UTF-8 whatever character set the server
// answered in.
struct WorklistEntry {
    QString scheduledDate; // YYYYMMDD
    QString scheduledTime; // HHMMSS, possibly shorter
    QString patientName;   // the DICOM person name with its groups: alphabetic=ideographic=phonetic
    QString patientId;
    QString sex;        // M, F, O or empty
    QString patientAge; // nnnD, nnnW, nnnM or nnnY
    QString birthDate;  // YYYYMMDD
    QString accessionNumber;
    QString studyInstanceUid;
    QString modality;
    QString requestedProcedure;
    QString stationAeTitle;
};

// What the worklist server answered: the entries, or why there are none (in Chinese), and how many answers were
// left out because they were not fit to fill a report with.
struct WorklistAnswer {
    QList<WorklistEntry> entries;
    QString error;
    int rejected = 0;
    QString rejectedWhy; // the first rejected answer's fault
};

// Asks the worklist server of settings for the procedures scheduled on date (C-FIND, Modality Worklist). Blocks for
// at most the settings' timeouts: call it off the window's thread. abort (kept by the caller until this returns)
// ends the wait from another thread; the answer is then an error nobody needs to show.
WorklistAnswer findWorklist(const DicomSettings& settings, const QDate& date, NetworkAbort* abort = nullptr);

// --- From an entry to the report's fields, without the network ---

// The name as the report writes it: the ideographic group with family and given name written together (单田芳),
// else the alphabetic group with a space between them (SHAN TIANFANG).
QString reportName(const QString& personName);
// M → 男, F → 女; anything else leaves the box as it is (empty answer).
QString reportSex(const QString& sex);
// The age as the department writes it: 45岁, or for small children 8月, 3周, 12天. From PatientAge when the entry has
// one, else from the birth date on the examination day; empty when neither gives it.
QString reportAge(const QString& patientAge, const QString& birthDate, const QDate& examDate);
// The modality option's text (X光, CT, MR, 彩超, 心电 …) for a DICOM modality, empty when the table has none.
QString modalityOptionFor(const QString& modality, const QHash<QString, QString>& options);
// The longest of the body parts that the procedure's text names, empty when it names none.
QString bodyPartIn(const QString& procedure, const QStringList& bodyParts);
// The date and time of an entry for the list: 08:30.
QString entryTime(const WorklistEntry& entry);

} // namespace rs::dicom
