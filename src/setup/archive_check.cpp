/*
 * Checks a server database's archive for the administrator. A database with none of the program's
 * tables, or with some missing, ends the check at once with only a refusal. Otherwise it reads the
 * version and counts the cases, then collects a problem for each fault it finds in the case count,
 * the audit head or a table's id counter.
 */
#include "setup/archive_check.h"

#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "store/connection.h"
#include "store/database.h"

namespace rs::setup {

using namespace rs::store;

QStringList archiveTablesPresent(DbConnection& db) {
    QStringList present;
    // The version table counts as present too, so a database holding only it is not taken for an
    // empty one.
    for (const QString& table : archiveTables() + QStringList{schema::VersionTable})
        if (db.tableExists(table))
            present << table;
    return present;
}

ServerCheck checkServerArchive(DbConnection& db, const QString& where) {
    ServerCheck check;
    if (archiveTablesPresent(db).isEmpty()) {
        check.refusal = QStringLiteral("%1 中还没有本系统的数据表（这是一个空的数据库）。请先运行 "
                                       "reportstation-admin init 建立数据表。")
                            .arg(where);
        return check;
    }
    const QStringList missing = missingTables(db);
    if (!missing.isEmpty()) {
        check.refusal = QStringLiteral("数据库中缺少数据表“%1”。").arg(missing.join(QStringLiteral("”“")));
        return check;
    }
    check.version = checkSchemaVersion(db);
    check.cases = rs::cases::countCaseRows(db);
    if (!db.tableExists(schema::CaseCountTable) || caseCount(db) != check.cases)
        check.problems << QStringLiteral("病例数的统计与病例表不符（病例表中有 %1 个病例）。").arg(check.cases);
    if (const QString head = auditHeadProblem(db); !head.isEmpty())
        check.problems << head;
    for (const QString& table : archiveTables()) {
        if (!db.tableExists(table))
            continue;
        const qint64 highest = highestId(db, table);
        // Empty tables (highest 0) are skipped; a counter with no next id counts as 0, so highest
        // 12 with next id 12 or none is reported.
        if (highest > 0 && nextRowId(db, table).value_or(0) <= highest)
            check.problems << QStringLiteral("数据表“%1”的编号计数落后于已有的编号 %2。").arg(table).arg(highest);
    }
    return check;
}

} // namespace rs::setup
