#pragma once

#include "store/connection.h"
#include "store/recordset.h"

namespace rs::cases {

// SQL texts of the case table that the windows and the admin tool need.

// Opens rs on the case with that id (no row when it is gone).
void openCase(store::DbRecordset& rs, qint64 id);
// Deletes the case; throws a RowGone error when it is not there any more.
void deleteCaseRow(store::DbConnection& db, qint64 id);
// The cases in the table, counted row by row (the case count kept beside them is checked against it).
qint64 countCaseRows(store::DbConnection& db);

} // namespace rs::cases
