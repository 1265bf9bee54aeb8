#include "cases/case_records.h"

#include "store/schema.h"

namespace rs::cases {

using namespace rs::store;

void openCase(DbRecordset& rs, qint64 id) {
    rs.open(QStringLiteral("select * from X光病例 where id=?"), {id});
}

void deleteCaseRow(DbConnection& db, qint64 id) {
    deleteById(db, schema::CaseTable, id);
}

qint64 countCaseRows(DbConnection& db) {
    return db.scalar(QStringLiteral("select count(*) from X光病例"));
}

} // namespace rs::cases
