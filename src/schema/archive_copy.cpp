/*
 * Copies an encrypted archive file into an empty server database, table by table, inside one
 * server transaction. copyArchive first refuses a target that already holds program tables, then
 * opens a read transaction on the source, requires its schema version to match the program's, and
 * notes unrelated source tables as skipped. On the target it creates the full schema, turns row
 * audit triggers off, copies each archive table with its ids, and then copies the search tables.
 * It moves each id counter past the file's last id and compares row counts, then rejoins the audit
 * chain and commits only if every count matches.
 */
#include "schema/archive_copy.h"

#include "audit/audit_log.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "search/search_tables.h"
#include "store/db_error.h"
#include "store/pg_connection.h"

#include <stdexcept>

namespace rs::store {

namespace {
// Gives the columns to copy for a table, not counting id, taken from the same lists the schema
// part uses to create the tables.
QStringList columnsOf(const QString& table) {
    if (table == schema::CaseTable)
        return schema::caseColumns();
    if (schema::templateTables().contains(table))
        return schema::templateColumns();
    for (const auto& dir : schema::directoryTables())
        if (dir.table == table)
            return {dir.nameColumn, QStringLiteral("权限"), QStringLiteral("备注"), QStringLiteral("编码")};
    if (table == schema::UsersTable)
        return {QStringLiteral("用户名"), QStringLiteral("密码")};
    if (table == schema::DraftsTable)
        return schema::draftColumns();
    if (table == schema::AuditTable)
        return schema::auditColumns();
    if (table == schema::DicomStudyTable)
        return schema::dicomStudyColumns();
    if (table == schema::DicomOutboxTable)
        return schema::dicomOutboxColumns();
    // Any table not matched above is read as having only the 进入状态 column, as
    // createUsageControlTable defines it.
    return {QStringLiteral("进入状态")};
}
} // namespace

CopySummary copyArchive(DbConnection& source, PgConnection& target,
                        const std::function<void(const QString& table, qint64 rows)>& progress) {
    const QStringList tables = archiveTables();
    QStringList present;
    for (const QString& table : programTables())
        if (target.tableExists(table))
            present << table;
    // Any program table on the target stops the copy before anything is written, naming every
    // table that was found.
    if (!present.isEmpty())
        throw std::runtime_error(
            QStringLiteral("目标数据库中已经有本系统的数据表（%1），不会覆盖。请换用一个空的数据库。")
                .arg(present.join(QStringLiteral("、")))
                .toStdString());

    CopySummary summary;
    // One moment of the file: writers wait until the copy has been read.
    Transaction snapshot(source);
    // The server gets the tables of the program's version: the file must have them too.
    if (const int version = checkSchemaVersion(source); version != CurrentSchemaVersion)
        throw std::runtime_error(
            QStringLiteral("数据库文件的版本（%1）比本程序（%2）旧，不能直接复制。请先升级数据库文件：运行 "
                           "reportstation-admin --db %3 upgrade（或者用程序打开它一次），然后再复制。")
                .arg(version)
                .arg(CurrentSchemaVersion)
                .arg(source.location())
                .toStdString());
    // The usage control table may be absent from the file. Every other archive table must exist,
    // or the copy fails before the server is touched.
    for (const QString& table : tables)
        if (table != schema::UsageControlTable && !source.tableExists(table))
            throw DbError(DbErrorKind::NoSuchTable, QStringLiteral("the file has no table %1").arg(table));
    // Only the SQLite engine is listed: a table that is not archive, search, case count, version
    // or internal is reported in summary.skipped and not copied.
    if (source.engine() == Engine::SqlCipher) {
        auto c = source.select(QStringLiteral("select name from sqlite_master where type='table' order by name"));
        while (c->next()) {
            const QString name = c->value(0).value_or(QString());
            if (!tables.contains(name) && !schema::searchTables().contains(name) && name != schema::CaseCountTable &&
                name != schema::VersionTable && !name.startsWith(QLatin1String("sqlite_")))
                summary.skipped << name;
        }
    }

    Transaction tx(target);
    createTables(target);
    // The rows come with the trail that recorded them: copying them is no change of the archive.
    setRowAuditTriggers(target, false);
    for (const QString& table : tables) {
        if (!source.tableExists(table))
            continue; // an old file without the login mode: the server keeps the one createTables() made
        // createTables has already inserted the password-login row here, so it is removed before
        // the file's rows come in, leaving one row rather than two.
        if (table == schema::UsageControlTable)
            target.execute(QStringLiteral("delete from 使用控制"));
        // The id is copied explicitly, so rows keep their ids on the server.
        const QStringList columns = QStringList{QStringLiteral("id")} + columnsOf(table);
        auto rows = source.select(QStringLiteral("select %1 from %2 order by id").arg(columns.join(u','), table));
        // copyRows pulls rows from the callback until it returns false. Each row is filled in the
        // order of `columns`, the same order as the select.
        const qint64 copied = target.copyRows(table, columns, [&](std::vector<Value>& row) {
            if (!rows->next())
                return false;
            for (int c = 0; c < columns.size(); ++c)
                row.push_back(rows->value(c));
            return true;
        });
        // The server hands out the ids after the file's last one, deleted rows' ids included.
        const qint64 lastId = std::max(source.nextId(table).value_or(1) - 1,
                                       source.scalar(QStringLiteral("select max(id) from %1").arg(table)));
        target.setLastId(table, lastId);
        const qint64 expected = source.scalar(QStringLiteral("select count(*) from %1").arg(table));
        const qint64 counted = target.scalar(QStringLiteral("select count(*) from %1").arg(table));
        // Both the number sent and the server's own count must equal the file's count.
        if (copied != expected || counted != expected)
            throw DbError(DbErrorKind::Other, QStringLiteral("%1: %2 rows in the file, %3 copied, %4 on the server")
                                                  .arg(table)
                                                  .arg(expected)
                                                  .arg(copied)
                                                  .arg(counted));
        summary.tables.append({table, counted});
        if (progress)
            progress(table, counted);
    }
    // The search tables, made from the cases on the file, come as they are: no reindexing on the server.
    for (const QString& table : schema::searchTables()) {
        const QStringList columns = schema::searchTableColumns(table);
        // The index progress row is updated in place from indexProgress(source) instead of being
        // copied.
        if (table == schema::IndexProgressTable) {
            const IndexProgress p = indexProgress(source);
            target.execute(QStringLiteral("update 索引进度 set 已索引到 = ?, 目标 = ?, 已索引数 = ? where id = 1"),
                           {p.done, p.target, p.indexed});
            continue;
        }
        auto rows = source.select(QStringLiteral("select %1 from %2").arg(columns.join(u','), table));
        const qint64 copied = target.copyRows(table, columns, [&](std::vector<Value>& row) {
            if (!rows->next())
                return false;
            for (int c = 0; c < columns.size(); ++c)
                row.push_back(rows->value(c));
            return true;
        });
        // Only the number of rows sent is compared here; the server count is not checked again.
        const qint64 expected = source.scalar(QStringLiteral("select count(*) from %1").arg(table));
        if (copied != expected)
            throw DbError(DbErrorKind::Other,
                          QStringLiteral("%1: %2 rows in the file, %3 copied").arg(table).arg(expected).arg(copied));
    }
    // The copy joins the trail it carried over, whose chain goes on from the file's last row.
    syncAuditHead(target);
    setRowAuditTriggers(target, true);
    // The summary's first entry is taken as the case count, here and in the check below.
    appendAudit(target, WriteContext::atThisWorkstation(),
                {audit::Copy, QString(), std::nullopt, std::nullopt,
                 jsonObject({{QStringLiteral("来源"), source.location()},
                             {QStringLiteral("病例数"), QString::number(summary.tables.first().second)}})});
    const qint64 cases = summary.tables.first().second;
    // The counter that the triggers of addArchiveIndexes keep must agree with the copied case
    // rows.
    if (caseCount(target) != cases)
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("the case count on the server is %1, not %2").arg(caseCount(target)).arg(cases));
    // Every write above belongs to tx; a throw before this line leaves it uncommitted.
    tx.commit();
    return summary;
}

} // namespace rs::store
