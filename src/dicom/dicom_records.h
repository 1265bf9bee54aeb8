#pragma once

#include "common/report.h"
#include "common/write_context.h"
#include "dicom/dicom_net.h"
#include "dicom/dicom_settings.h"
#include "dicom/worklist_query.h"
#include "store/connection.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <optional>

namespace rs::dicom {

// The DICOM tables beside the cases (DICOM检查, DICOM发送): every SQL text of them.

// The [dicom] settings of the program, read once (tests set their own).
const DicomSettings& currentSettings();
void setCurrentSettings(const DicomSettings& settings);

// --- What the report on screen brings to its store ---

// The worklist entry's study as the report filled from it carries it to its store, with the name it showed.
WorklistStudy worklistStudy(const WorklistEntry& entry, const QString& shownName);

// Inside the transaction of a new case: keeps the context's worklist study with it (while the report still shows
// that patient's name) and puts the context's printed page, as a DICOM object, into the outbox. Nothing when
// neither is there.
void keepBesideStoredCase(store::DbConnection& db, const WriteContext& context, qint64 caseId, const Report& report);
// Inside the transaction of a modify: a case whose report went to the PACS before gets a new instance of its
// series (the correction) made of the context's printed page. Nothing otherwise.
void keepBesideModifiedCase(store::DbConnection& db, const WriteContext& context, qint64 caseId, const Report& report);
// Whether a report of the case was ever put into the outbox.
bool caseHasReportObject(store::DbConnection& db, qint64 caseId);

// --- The outbox ---

struct StudyIdentifiers {
    QString patientId, accessionNumber, studyInstanceUid, seriesInstanceUid, patientName, sex, birthDate;
};
std::optional<StudyIdentifiers> studyOfCase(store::DbConnection& db, qint64 caseId);

// Puts the report (its PDF) of the case into the outbox, in its own transaction, and answers the row's id: a new
// instance, the case's study and series kept (made when the case has none yet).
qint64 queueReport(store::DbConnection& db, qint64 caseId, const Report& report, const QByteArray& pdf);

struct OutboxRow {
    qint64 id = 0;
    qint64 caseId = 0;
    QString sopInstanceUid;
    int instanceNumber = 0;
    QString state; // 等待 or 已发送
    int attempts = 0;
    QString nextTry, claimedBy, claimedUntil, reason, made, sent;
};
QList<OutboxRow> outboxRows(store::DbConnection& db, bool waitingOnly);
QByteArray outboxPdf(store::DbConnection& db, qint64 id);
QByteArray outboxObject(store::DbConnection& db, qint64 id);
// Makes the case's waiting rows due now; answers how many there are.
int makeDueNow(store::DbConnection& db, qint64 caseId);

// A row claimed for sending: no other workstation takes it until the claim ends (on a server the row is taken
// with "for update skip locked", so two workstations never claim it together).
struct ClaimedObject {
    qint64 id = 0;
    qint64 caseId = 0;
    QString sopInstanceUid;
    QByteArray object;
    int attempts = 0;
};
// The oldest waiting row that is due at now (of caseId only, when given) and not claimed, claimed by workstation
// until now + leaseSeconds.
std::optional<ClaimedObject> claimDue(store::DbConnection& db, const QString& workstation, const QDateTime& now,
                                      int leaseSeconds, std::optional<qint64> caseId = std::nullopt);
// Records the result of a send: sent, or waiting again after a pause that grows with each failure (firstPause,
// doubled each time, at most an hour). The one place each send's result is written.
void recordSendResult(store::DbConnection& db, const WriteContext& context, const ClaimedObject& claimed,
                      const SendResult& result, const QDateTime& now, int firstPauseSeconds);
// How long an object claimed for sending stays claimed.
int claimSeconds(const DicomSettings& settings);
// The pause before the attempt after `attempts` failed ones.
int pauseAfter(int attempts, int firstPauseSeconds);
// Claims, sends and records due objects until none is left or one fails (the PACS is then likely down); answers
// how many were sent. Blocks on the network: the admin tool and tests.
int sendDueNow(store::DbConnection& db, const WriteContext& context, const DicomSettings& settings,
               const QString& workstation, std::optional<qint64> caseId = std::nullopt, QString* lastError = nullptr);
// This workstation's name in the claims.
QString workstationName();

} // namespace rs::dicom
