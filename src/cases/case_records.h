#pragma once

#include "common/report.h"
#include "print/page_layout.h"
#include "store/connection.h"
#include "store/recordset.h"

#include <QHash>
#include <QStringList>
#include <optional>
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

// Stores the report as a new case in one transaction and answers its id; reservedId: the id taken for it
// beforehand (DbConnection::reserveId()), which it then gets. The stored row is remembered.
qint64 insertCase(store::DbConnection& db, const Report& report, std::optional<qint64> reservedId = std::nullopt);
// Writes the report into the case, only while the case still holds what this workstation read or stored.
store::WriteResult updateCase(store::DbConnection& db, qint64 id, const Report& report);
// Deletes the case; throws a RowGone error when it is not there any more.
void deleteCaseRow(store::DbConnection& db, qint64 id);

} // namespace rs::cases
