/*
 * Implements the backup, restore and backup-keep commands. cmdBackup and cmdRestore first check
 * their path argument. When the settings point at a server they branch to a pg_dump-based variant;
 * otherwise they work on the encrypted archive file. Restore opens and checks the backup
 * completely before restoreDatabase replaces anything. DbError and runtime_error are turned into
 * messages through fail, whose result is returned as the exit status. Successful runs print the
 * case count, size and audit anchor from the summary.
 */
#include "admin_backup.h"

#include "admin_support.h"
#include "archive_key/archive_key.h"
#include "audit/audit_log.h"
#include "backup/file_backup.h"
#include "backup/server_dump.h"
#include "schema/archive_copy.h"
#include "schema/upgrade.h"
#include "server_admin/grants.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"

#include <QFileInfo>

namespace rs::admin {

using namespace rs::store;

namespace {

// The trail's length and head hash, to be written down outside the database.
void reportAnchor(const std::optional<AuditAnchor>& anchor, QTextStream& out) {
    // Nothing is printed when the summary carries no anchor.
    if (anchor)
        out << "审计记录：" << anchor->rows << " 条，链头哈希 " << anchor->head << "（记下“" << anchor->text()
            << "”，以后可用 audit verify --expect 核对）\n";
}

int refuseOnServer(QTextStream& err, const QString& command) {
    return fail(err,
                QStringLiteral("%1 只用于加密数据库文件：程序不会自动备份数据库服务器上的数据库。请安排定期运行 "
                               "reportstation-admin backup 目标文件（例如每天由 cron 运行），服务器上的数据才有备份。")
                    .arg(command));
}

// From 1 MiB up, the size is shown in MB with one decimal; below that, in KB rounded up. For
// example, 1 byte shows as 1 KB, 1536 bytes as 2 KB, and 1572864 bytes as 1.5 MB.
QString sizeText(qint64 bytes) {
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1)
                                : QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

// `target` arrives absolute, and the overwrite and folder checks have already been run by
// cmdBackup.
int cmdBackupOnServer(const StoreSettings& s, const QString& target, bool force, QTextStream& out, QTextStream& err) {
    try {
        const ServerBackupSummary summary = dumpServerDatabase(s.server, target, force);
        out << "已备份到：" << target << "（" << summary.cases << " 个病例，" << sizeText(summary.bytes)
            << "，已检查；pg_dump 自定义格式，只有文件的所有者可以读写）\n";
        reportAnchor(summary.audit, out);
    } catch (const DbError& e) {
        return fail(err, QStringLiteral("备份没有完成：%1（数据库：%2，目标：%3）")
                             .arg(e.userMessage(), s.server.describe(), target));
    } catch (const std::runtime_error& e) {
        return fail(err, QStringLiteral("备份没有完成：%1").arg(QString::fromUtf8(e.what())));
    }
    return 0;
}

// A server restore goes only into a database without the program's tables, so --force, which would
// mean replacing data, is refused outright.
int cmdRestoreOnServer(const StoreSettings& s, const QString& source, bool force, QTextStream& out, QTextStream& err) {
    if (force)
        return fail(err, QStringLiteral("在数据库服务器上，restore 只恢复到没有本系统数据表的数据库，不替换已有的数据，"
                                        "不能用 --force。"));
    try {
        const ServerBackupSummary summary = restoreServerDatabase(s.server, source);
        out << "已用备份恢复数据库：" << s.server.describe() << "（" << summary.cases << " 个病例，来自 " << source
            << "）\n"
            << "恢复的数据表属于登录的角色" << (s.server.user.isEmpty() ? QString() : u' ' + s.server.user)
            << "，工作站的角色还没有任何权限：请运行 reportstation-admin grant 工作站的角色。\n";
        // An older restored schema must be upgraded before grant, so that advice follows the grant
        // hint.
        if (summary.version < CurrentSchemaVersion)
            out << "恢复的数据库是版本 " << summary.version << "，比本程序的版本 " << CurrentSchemaVersion
                << " 旧：请先运行 reportstation-admin upgrade 升级它，再运行 grant。\n";
    } catch (const DbError& e) {
        return fail(err, QStringLiteral("恢复没有完成：%1（%2）").arg(e.userMessage(), s.server.describe()));
    } catch (const std::runtime_error& e) {
        return fail(err, QStringLiteral("恢复没有完成：%1").arg(QString::fromUtf8(e.what())));
    }
    return 0;
}

} // namespace

// The usage, existing-file and folder checks run before either branch, so they apply to server
// backups too.
int cmdBackup(const StoreSettings& s, const QString& file, bool force, QTextStream& out, QTextStream& err) {
    if (file.isEmpty())
        usageError(QStringLiteral("用法：backup 目标文件 [--force]"));
    const QString target = QFileInfo(file).absoluteFilePath();
    if (QFileInfo::exists(target) && !force)
        return fail(err, QStringLiteral("备份文件已经存在，不会覆盖：%1\n确实要覆盖时，请加上 --force。").arg(target));
    if (const QFileInfo folder(QFileInfo(target).absolutePath()); !folder.isDir() || !folder.isWritable())
        return fail(err, QStringLiteral("备份没有完成：目标文件夹不存在或不可写：%1").arg(folder.filePath()));
    if (onServer(s))
        return cmdBackupOnServer(s, target, force, out, err);
    try {
        // The fingerprint file is written only after backupDatabase has returned a checked
        // summary.
        const BackupSummary summary = backupDatabase(s.databasePath, archiveKey(s), target, force);
        out << "已备份到：" << target << "（" << summary.cases << " 个病例，" << sizeText(summary.bytes)
            << "，已检查）\n";
        reportAnchor(summary.audit, out);
        writeFingerprintFile(target, summary.keyFingerprint);
        out << "备份需要的密钥的指纹（不是密钥本身）已写在：" << fingerprintFilePath(target) << "\n";
    } catch (const DbError& e) {
        return fail(
            err,
            QStringLiteral("备份没有完成：%1（数据库：%2，目标：%3）").arg(e.userMessage(), s.databasePath, target));
    }
    return 0;
}

// Checks run in this order: the argument, the backup's existence, then the server branch or the
// database folder. The backup is then opened with the settings' password and checked for
// integrity, tables and schema version, and only then handed to restoreDatabase.
int cmdRestore(const StoreSettings& s, const QString& file, bool force, QTextStream& out, QTextStream& err) {
    if (file.isEmpty())
        usageError(QStringLiteral("用法：restore 备份文件 [--force]"));
    const QString source = QFileInfo(file).absoluteFilePath();
    if (!QFileInfo::exists(source))
        return fail(err, QStringLiteral("找不到备份文件：%1").arg(source));
    if (onServer(s))
        return cmdRestoreOnServer(s, source, force, out, err);
    if (const QFileInfo folder(QFileInfo(s.databasePath).absolutePath()); !folder.isDir() || !folder.isWritable())
        return fail(err, QStringLiteral("恢复没有完成：数据库所在的文件夹不存在或不可写：%1").arg(folder.filePath()));
    // The backup is checked before the database is touched.
    try {
        SqlCipherConnection backup(source, s.password, OpenOptions{false, true});
        const QString problems = backup.integrityCheck();
        if (!problems.isEmpty())
            return fail(err, QStringLiteral("备份文件没有通过完整性检查，不能用来恢复：%1\n%2").arg(source, problems));
        const QStringList missing = missingTables(backup);
        if (!missing.isEmpty())
            return fail(err, QStringLiteral("备份文件中缺少数据表“%1”，不能用来恢复：%2")
                                 .arg(missing.join(QStringLiteral("”“")), source));
        checkSchemaVersion(backup);
    } catch (const DbError& e) {
        // When the file will not open as a database, the key note from the fingerprint beside it
        // can explain the failure better than the raw error. Without such a note, the error's own
        // message is used.
        const QString note = e.kind() == DbErrorKind::NotADatabase ? keyNoteFor(source, s.password) : QString();
        return fail(err, QStringLiteral("备份文件不能用来恢复：%1（备份文件：%2）")
                             .arg(note.isEmpty() ? e.userMessage() : note, source));
    }
    try {
        const BackupSummary summary = restoreDatabase(s, source, force);
        out << "已用备份恢复数据库：" << s.databasePath << "（" << summary.cases << " 个病例，来自 " << source
            << "）\n";
        // The replaced database's trail length and head were recorded in the restored trail, and
        // are echoed here so they can be noted down.
        if (summary.replacedAudit)
            out << "被替换的数据库的审计记录：" << summary.replacedAudit->rows << " 条，链头哈希 "
                << summary.replacedAudit->head << "（已记入恢复后的审计记录）\n";
        reportAnchor(summary.audit, out);
        if (summary.version < CurrentSchemaVersion)
            out << "恢复的数据库是版本 " << summary.version << "，比本程序的版本 " << CurrentSchemaVersion
                << " 旧：程序下次打开它时会先在旁边留一份备份，再自动升级；也可以现在运行 reportstation-admin "
                   "upgrade。\n";
    } catch (const DbError& e) {
        // InUse is reported separately because the remedy is to quit the program first; in both
        // cases the database is left unchanged.
        if (e.kind() == DbErrorKind::InUse)
            return fail(
                err, QStringLiteral("%1\n恢复前请先退出程序。数据库没有改动：%2").arg(e.userMessage(), s.databasePath));
        return fail(err, QStringLiteral("恢复没有完成，数据库没有改动：%1（%2）").arg(e.userMessage(), s.databasePath));
    }
    return 0;
}

// The server refusal comes before the value is parsed, so a bad number on a server reports the
// refusal, not a usage mistake.
int cmdBackupKeep(const StoreSettings& s, const QString& value, QTextStream& out, QTextStream& err) {
    // The program makes no daily backups of a server database.
    if (onServer(s))
        return refuseOnServer(err, QStringLiteral("backup-keep"));
    bool ok = false;
    const int days = value.toInt(&ok);
    // The accepted range is 0 to 3650 days, where 0 turns the daily backup off. The value is
    // written into the settings file at settingsFilePath, not into `s`.
    if (!ok || days < 0 || days > 3650)
        usageError(QStringLiteral("用法：backup-keep 天数（0 到 3650，0 表示关闭自动备份）"));
    const QString file = StoreSettings::settingsFilePath();
    StoreSettings::writeValues(file, {{QStringLiteral("backup/keep"), days}});
    if (days == 0)
        out << "已关闭每日自动备份（设置文件：" << file << "）\n";
    else
        out << "程序每天自动备份一次，保留最近 " << days << " 天的备份（设置文件：" << file << "）\n";
    return 0;
}

} // namespace rs::admin
