#include "case_list.h"

#include "connection.h"

namespace rs::workspace {

namespace {
std::shared_ptr<CaseListRows> read(store::DbConnection& db, const QString& sql, const store::Params& params) {
    auto rows = std::make_shared<CaseListRows>();
    auto cursor = db.select(sql, params);
    while (cursor->next()) {
        rows->ids.push_back(cursor->integer(0));
        rows->names << cursor->value(1).value_or(QString());
    }
    return rows;
}
} // namespace

std::shared_ptr<CaseListRows> CaseListRows::load(store::DbConnection& db) {
    return read(db, QStringLiteral("select id, 姓名 from X光病例 order by id"), {});
}

std::shared_ptr<CaseListRows> CaseListRows::search(store::DbConnection& db, const QString& code) {
    return read(db, QStringLiteral("select id, 姓名 from X光病例 where 编码 like ? escape '\\' order by id"),
                {store::containsPattern(code)});
}

} // namespace rs::workspace
