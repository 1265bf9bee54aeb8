#pragma once

#include "audit/audit_log.h"
#include "common/report.h"
#include "common/write_context.h"
#include "print/page_layout.h"
#include "store/connection.h"
#include "store/recordset.h"

#include <QHash>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace rs::cases {

// The case table: every SQL text of it, and the one road of each kind of change (store, modify, delete), so that
// whatever is recorded beside a change joins its transaction here.

// --- The report as a case, without the database ---

// Empty fields get their placeholders: "--", `today` for the three dates, "x" for the modality.
Report withCasePlaceholders(Report report, const QString& today);
// The eighteen stored columns (schema::caseColumns()), in their order. The two codes are made here: the name's
// also on modify, since it is what the case list is searched by.
QStringList caseColumnValues(const Report& report);
// The printed fields of a report.
print::ReportFields printedFields(const Report& report);

// --- Reading ---

// The stored case with that id as a report (number = id; the clinical doctor is not stored and stays empty), or
// nothing when it is gone. The row is remembered, so that a later modify writes it back only while it is unchanged.
std::optional<Report> readCase(store::DbConnection& db, qint64 id);
// The case list's reads. The ids of the cases whose code contains `code` in any letter case (in no set order);
// up to `limit` ids after `after` in ascending order; the patient names of the cases with those ids, and of the
// cases whose ids lie between first and last.
std::vector<qint64> caseIdsWithCode(store::DbConnection& db, const QString& code);
std::vector<qint64> caseIdsAfter(store::DbConnection& db, qint64 after, qint64 limit);
QHash<qint64, QString> caseNames(store::DbConnection& db, const std::vector<qint64>& ids);
QHash<qint64, QString> caseNamesBetween(store::DbConnection& db, qint64 first, qint64 last);
// The cases in the table, counted row by row (the case count kept beside them is checked against it).
qint64 countCaseRows(store::DbConnection& db);

// --- Changes ---
// Each takes the WriteContext of the action: the trail names its user, workstation and reason, and the store and
// the modify keep what it carries (the worklist study, the printed page) beside the case.

// Stores the report as a new case in one transaction and answers its id; reservedId: the id taken for it
// beforehand (DbConnection::reserveId()), which it then gets. The stored row is remembered.
qint64 insertCase(store::DbConnection& db, const WriteContext& context, const Report& report,
                  std::optional<qint64> reservedId = std::nullopt);
// Writes the report into the case, only while the case still holds what was read or stored through db.
store::WriteResult updateCase(store::DbConnection& db, const WriteContext& context, qint64 id, const Report& report);
// Deletes the case; throws a RowGone error when it is not there any more.
void deleteCaseRow(store::DbConnection& db, const WriteContext& context, qint64 id);

// --- Earlier versions and deleted cases, from the audit trail ---

// A case as a version of the trail recorded it (a JSON row of the case table); nothing when the text is not one.
std::optional<Report> caseFromJson(const QString& json);

// One recorded version of a case: the trail's row and the case as it stood after the event (before it, for a
// delete). An event that left the case as it was (a print, a send to the PACS) is listed among the versions in its
// place, as an event: report is then the case as it stood at that moment, when the trail knows it (contentKnown).
struct CaseVersion {
    store::AuditRow event;
    Report report;
    // The case as it stood before the event: the first change of a case stored before the trail began.
    bool beforeEvent = false;
    // An event that changed nothing in the case, not a version of it.
    bool onlyEvent = false;
    bool contentKnown = true;
};
// Every recorded version of the case and every event about it, oldest first. A case stored before the trail began
// has no version until it changes; its first change records it as it was, which comes first (beforeEvent).
std::vector<CaseVersion> caseHistory(store::DbConnection& db, qint64 id);

// The deleted cases that are not back: each case's last delete, newest first.
struct DeletedCase {
    store::AuditRow event;
    Report report; // as it was deleted
};
std::vector<DeletedCase> deletedCases(store::DbConnection& db);

// Why a deleted case cannot be put back, in Chinese.
struct RestoreRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Puts the deleted case back with its own number, as it was when it was deleted, and records the restore with the
// context's reason, in one transaction. Throws RestoreRefused when the case is there or the trail has no delete of it.
void restoreCase(store::DbConnection& db, const WriteContext& context, qint64 id);

} // namespace rs::cases
