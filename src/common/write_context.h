#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace rs {

// The examination a worklist entry gave the report on screen: the identifiers a new case keeps beside it
// (DICOM检查), and the patient name the report showed when it was filled from the entry.
struct WorklistStudy {
    QString patientId;
    QString accessionNumber;
    QString studyInstanceUid;
    QString patientName; // as the worklist gave it (the DICOM person name)
    QString sex;
    QString birthDate;
    QString shownName; // the name put into the report
};

// Everything a write takes besides the record itself: who makes it, where, why, and what the action brings with it.
// A handler builds it once from what it knows (the logged-in user, the report's worklist entry, the page it printed)
// and hands it down; the records modules and the audit trail read nothing else for it.
struct WriteContext {
    QString user; // the program's user (程序用户); empty where nobody is logged in (the admin tool, the setup)
    QString workstation; // the machine's name (工作站)
    QString reason;      // why, for an action that asks for one (a restore)
    // A new case: the worklist entry its report was filled from. Kept only while the report still shows the
    // entry's patient name (keptStudyFor()).
    std::optional<WorklistStudy> worklistStudy;
    // The page just printed (a PDF): the case stored or modified with it gets it as its report for the PACS.
    QByteArray printedPdf;

    // A write by user at this workstation.
    static WriteContext atThisWorkstation(const QString& user = {});
    WriteContext withReason(const QString& why) const;
};

// The worklist study a new case with that patient name keeps: only while the report still shows the entry's
// patient, since a name typed over it is another patient.
std::optional<WorklistStudy> keptStudyFor(const WriteContext& context, const QString& patientName);

} // namespace rs
