/*
 * Brings a database's tables up to the program's version, or decides at open time whether to
 * upgrade, refuse or leave it alone. ensureCurrentSchema reads the recorded version and hands an
 * older file database to upgradeDatabase. upgradeDatabase works inside one transaction: it copies
 * the file beside itself, runs each step from the recorded version on, writes each new version
 * after its step, and logs an audit entry. Any failure becomes UpgradeFailed and removes the copy.
 */
#include "schema/upgrade.h"

#include "audit/audit_log.h"
#include "schema/schema.h"
#include "store/connection.h"
#include "store/db_error.h"
#include "store/sqlcipher_connection.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace rs::store {

namespace {
DbError tooNew(int version, int known) {
    return DbError::withArgs(
        DbErrorKind::SchemaTooNew, {QString::number(version), QString::number(known)}, {},
        QStringLiteral("the database has version %1, the program knows %2").arg(version).arg(known));
}

// Why an upgrade failed, for the user.
QString causeOf(const DbError& e, DbConnection& db) {
    // Only on PostgreSQL is a missing permission explained by table ownership; the role's name is
    // the error's first argument.
    if (e.kind() == DbErrorKind::NoPermission && db.engine() == Engine::PostgreSql)
        return QStringLiteral(
                   "登录的角色 %1 不能改动数据表：只有数据表的所有者能升级数据库。请用所有者登录的设置文件运行 "
                   "reportstation-admin upgrade。")
            .arg(e.args().value(0));
    return e.userMessage();
}
} // namespace

QString upgradeBackupPath(const QString& path, int from) {
    const QString base = path + QStringLiteral(".v%1-backup").arg(from);
    QString name = base;
    // Taken names get a counter, e.g. "x.v3-backup", then "x.v3-backup.2", then ".3". isSymLink
    // also catches a dangling link, which exists() reports as absent.
    for (int n = 2; QFileInfo(name).exists() || QFileInfo(name).isSymLink(); ++n)
        name = base + u'.' + QString::number(n);
    return name;
}

UpgradeOutcome upgradeDatabase(DbConnection& db, const QList<SchemaStep>& steps) {
    // The target is one past the last step: steps 1 to 8 give 9, and an empty list gives 1.
    const int target = steps.isEmpty() ? 1 : steps.last().from + 1;
    UpgradeOutcome outcome;
    // On the file: begin immediate, so that no other connection writes from here on; on a server the key keeps a
    // second upgrade waiting.
    Transaction tx(db);
    db.lockKey(730106);
    // Read inside the transaction: another upgrade may have been done meanwhile.
    outcome.from = outcome.to = schemaVersion(db);
    if (outcome.from > target)
        throw tooNew(outcome.from, target);
    if (outcome.from == target)
        return outcome;
    // The lambda returns the error so that each catch clause throws it. The arguments are the
    // recorded version, the target and the cause.
    auto failed = [&](const QString& cause, const QString& detail) {
        if (!outcome.backup.isEmpty())
            QFile::remove(outcome.backup); // the file stays as it was: the copy would only take room
        return DbError::withArgs(DbErrorKind::UpgradeFailed,
                                 {QString::number(outcome.from), QString::number(target), cause}, {}, detail);
    };
    try {
        // Only a file connection is copied; on a server, backup stays empty.
        if (auto* file = dynamic_cast<SqlCipherConnection*>(&db)) {
            const QString backup = upgradeBackupPath(file->location(), outcome.from);
            file->copyFileTo(backup);
            outcome.backup = backup;
        }
        for (const SchemaStep& step : steps) {
            // Steps below the recorded version were already applied. From 3, steps 3 to 8 run and
            // record versions 4 to 9.
            if (step.from < outcome.from)
                continue;
            step.apply(db);
            writeSchemaVersion(db, step.from + 1);
        }
        // This is checked after the steps, so a step that creates the audit table is itself
        // logged.
        if (db.tableExists(schema::AuditTable))
            // An upgrade runs before anybody logs in: no program user.
            appendAudit(db, WriteContext::atThisWorkstation(),
                        {audit::Upgrade, schema::VersionTable, std::nullopt, std::nullopt,
                         jsonObject({{QStringLiteral("从版本"), QString::number(outcome.from)},
                                     {QStringLiteral("到版本"), QString::number(target)}})});
        // The commit is inside the try, so a failed commit is also reported as UpgradeFailed.
        tx.commit();
    } catch (const DbError& e) {
        throw failed(causeOf(e, db), e.detail());
    } catch (const std::exception& e) {
        throw failed(QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
    }
    outcome.to = target;
    return outcome;
}

UpgradeOutcome ensureCurrentSchema(DbConnection& db) {
    const bool recorded = db.tableExists(schema::VersionTable);
    // With neither the version table nor the case table, there is nothing to upgrade: the outcome
    // is {0, 0}.
    if (!recorded && !db.tableExists(schema::CaseTable))
        return {};
    const int version = recorded ? schemaVersion(db) : 1;
    if (version > CurrentSchemaVersion)
        throw tooNew(version, CurrentSchemaVersion);
    if (version == CurrentSchemaVersion)
        return {version, version, {}};
    if (db.engine() == Engine::PostgreSql)
        throw DbError::withArgs(DbErrorKind::SchemaNeedsUpgrade,
                                {QString::number(version), QString::number(CurrentSchemaVersion)}, {},
                                QStringLiteral("the server database has version %1").arg(version));
    return upgradeDatabase(db);
}

int checkSchemaVersion(DbConnection& db) {
    const int version = schemaVersion(db);
    if (version > CurrentSchemaVersion)
        throw tooNew(version, CurrentSchemaVersion);
    return version;
}

} // namespace rs::store
