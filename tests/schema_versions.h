#pragma once

// Databases of the older versions of the tables, for the upgrade tests: a database made now is taken back to what
// a database of that version held, by undoing what each later step of the upgrade adds.

#include "audit/audit_log.h"
#include "schema/schema.h"
#include "search/search_tables.h"
#include "store/connection.h"

namespace rs::testing {

inline void turnBackSchema(store::DbConnection& db, int version) {
    if (version < 9)
        store::removeAuditRules(db);
    if (version < 8 && db.engine() == store::Engine::PostgreSql)
        db.execute(QStringLiteral("drop table %1").arg(store::schema::AuditHeadTable));
    if (version < 7) {
        // Before it, a change wrote its words into the word index at once.
        while (store::mergeWaitingWords(db, 1000) > 0) {
        }
        db.execute(QStringLiteral("drop table %1").arg(store::schema::WaitingWordsTable));
        // Version 6's indexes of the side table.
        db.execute(QStringLiteral("drop index 病例概要_报告日期全"));
        db.execute(QStringLiteral("create index 病例概要_报告日期 on 病例概要(报告日期, 病例)"));
        db.execute(QStringLiteral("create index 病例概要_影像分类 on 病例概要(影像分类, 病例)"));
    }
    if (version < 6)
        for (const QString& table : store::schema::searchTables())
            if (table != store::schema::WaitingWordsTable)
                db.execute(QStringLiteral("drop table %1").arg(table));
    if (version < 5) {
        db.execute(QStringLiteral("drop table DICOM发送"));
        db.execute(QStringLiteral("drop table DICOM检查"));
    }
    if (version < 4)
        db.execute(QStringLiteral("drop table 审计日志"));
    if (version < 3)
        db.execute(QStringLiteral("drop table 未存储报告"));
    if (version < 2)
        db.execute(QStringLiteral("drop table 数据库版本"));
    else
        store::writeSchemaVersion(db, version);
}

} // namespace rs::testing
