#include "backup/file_backup.h"

#include "common/safe_file.h"

#include "archive_key/archive_key.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "store/db_error.h"
#include "store/file_check.h"
#include "store/sqlcipher_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace rs::store {

namespace {
QString temporaryTwin(const QString& path, const char* purpose) {
    return path + QStringLiteral(".%1-%2").arg(QLatin1String(purpose)).arg(::getpid());
}

void removeWithJournal(const QString& path) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

// Renames within one folder (atomic), the file and its new name written to the medium.
void replaceFile(const QString& from, const QString& to) {
    const DurableResult published = publishDurably(from, to, true);
    if (published.failed == DurableStep::SyncFolder)
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot sync folder %1").arg(QFileInfo(to).absolutePath()),
                      0, published.error);
    if (!published.ok())
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot rename %1 to %2").arg(from, to), 0, published.error);
}

bool sameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}
} // namespace

// Registers the connection a backup is reading, so that stop() can interrupt it.
class BackupScope {
public:
    BackupScope(BackupInterrupter* interrupter, SqlCipherConnection& db) : m_interrupter(interrupter) {
        if (!m_interrupter)
            return;
        std::lock_guard lock(m_interrupter->m_mutex);
        if (m_interrupter->m_stopped)
            throw DbError(DbErrorKind::Other, QStringLiteral("backup stopped"));
        m_interrupter->m_active = &db;
    }
    ~BackupScope() {
        if (!m_interrupter)
            return;
        std::lock_guard lock(m_interrupter->m_mutex);
        m_interrupter->m_active = nullptr;
    }
    BackupScope(const BackupScope&) = delete;
    BackupScope& operator=(const BackupScope&) = delete;

private:
    BackupInterrupter* m_interrupter;
};

void BackupInterrupter::stop() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    if (m_active)
        m_active->interrupt();
}

bool BackupInterrupter::stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

BackupSummary backupDatabase(const QString& source, const QString& password, const QString& target, bool replace,
                             BackupInterrupter* interrupter) {
    if (sameFile(source, target))
        throw DbError(DbErrorKind::Other, QStringLiteral("backup onto the database itself: %1").arg(target));
    if (QFileInfo::exists(target) && !replace)
        throw DbError(DbErrorKind::Other, QStringLiteral("backup target exists: %1").arg(target));
    const QString partial = temporaryTwin(target, "partial");
    removeWithJournal(partial);
    BackupSummary summary;
    try {
        {
            OpenOptions options;
            options.exportSource = true;
            SqlCipherConnection db(source, password, options);
            BackupScope scope(interrupter, db);
            summary.tables = db.exportTo(partial, password);
        }
        // The copy is checked on its own before it takes the name.
        SqlCipherConnection copy(partial, password, OpenOptions{false, true});
        const QString problems = copy.integrityCheck();
        if (!problems.isEmpty())
            throw DbError(DbErrorKind::Damaged,
                          QStringLiteral("backup copy fails the integrity check: %1").arg(problems));
        if (copy.tableCounts() != summary.tables)
            throw DbError(DbErrorKind::Other, QStringLiteral("backup copy differs from the database"));
        if (copy.tableExists(schema::AuditTable))
            summary.audit = auditAnchor(copy);
        // In the archive's shared folder every member of its group may read, replace and restore a backup.
        if (!shareWithFolderGroup(partial))
            throw DbError(DbErrorKind::IoError, QStringLiteral("cannot give %1 the folder's group").arg(partial), 0,
                          errno);
    } catch (...) {
        removeWithJournal(partial);
        throw;
    }
    for (const auto& [table, rows] : summary.tables)
        if (table == schema::CaseTable)
            summary.cases = rows;
    try {
        replaceFile(partial, target);
    } catch (...) {
        removeWithJournal(partial);
        throw;
    }
    summary.bytes = QFileInfo(target).size();
    summary.keyFingerprint = keyFingerprint(password);
    return summary;
}

BackupSummary restoreDatabase(const StoreSettings& settings, const QString& source, bool replace) {
    const QString database = settings.databasePath;
    if (!QFileInfo::exists(source))
        throw std::runtime_error(QStringLiteral("找不到备份文件：%1").arg(source).toStdString());
    if (sameFile(source, database))
        throw std::runtime_error(QStringLiteral("备份文件就是数据库文件本身，无需恢复。").toStdString());
    const bool exists = QFileInfo::exists(database);
    if (exists && !replace)
        throw std::runtime_error(
            QStringLiteral("数据库文件已经存在，不会覆盖：%1\n确实要用备份替换它时，请加上 --force。")
                .arg(database)
                .toStdString());
    // Check the backup before anything is touched.
    int version = 0;
    {
        SqlCipherConnection backup(source, settings.password, OpenOptions{false, true});
        const QString problems = backup.integrityCheck();
        if (!problems.isEmpty())
            throw DbError(DbErrorKind::Damaged, QStringLiteral("backup fails the integrity check: %1").arg(problems));
        const QStringList missing = missingTables(backup);
        if (!missing.isEmpty())
            throw DbError(DbErrorKind::NoSuchTable, missing.join(u','));
        // An older backup is restored as it is: the program upgrades it when it opens it.
        version = checkSchemaVersion(backup);
    }
    // The program must not have the database open while it is replaced; the lock also keeps it from starting.
    std::unique_ptr<InstanceLock> lock;
    if (exists)
        lock = std::make_unique<InstanceLock>(database, 0);
    // The trail that the backup replaces is named in the restored one's: how long it was and its head.
    std::optional<AuditAnchor> replaced;
    if (exists) {
        try {
            SqlCipherConnection old(database, archiveKey(settings), OpenOptions{false, true});
            if (old.tableExists(schema::AuditTable))
                replaced = auditAnchor(old);
        } catch (const DbError&) {
            // A damaged or foreign file is replaced without a trail to name.
        }
    }
    const QString incoming = temporaryTwin(database, "restore");
    BackupSummary summary = backupDatabase(source, settings.password, incoming, true);
    try {
        // A journal left by the old file would be played back into the new one.
        const QString journal = database + QStringLiteral("-journal");
        if (QFileInfo::exists(journal) && !QFile::remove(journal))
            throw DbError(DbErrorKind::IoError, QStringLiteral("cannot remove %1").arg(journal));
        replaceFile(incoming, database);
    } catch (...) {
        removeWithJournal(incoming);
        throw;
    }
    summary.bytes = QFileInfo(database).size();
    summary.version = version;
    summary.replacedAudit = replaced;
    // An older backup gains the trail when it is upgraded; the event goes into one that has it.
    SqlCipherConnection restored(database, settings.password);
    if (restored.tableExists(schema::AuditTable)) {
        QList<QPair<QString, QString>> what{{QStringLiteral("备份文件"), source},
                                            {QStringLiteral("病例数"), QString::number(summary.cases)}};
        if (replaced)
            what << QPair{QStringLiteral("被替换的审计记录数"), QString::number(replaced->rows)}
                 << QPair{QStringLiteral("被替换的审计链头"), replaced->head};
        appendAudit(restored, WriteContext::atThisWorkstation(),
                    {audit::RestoreBackup, QString(), std::nullopt, std::nullopt, jsonObject(what)});
        summary.audit = auditAnchor(restored);
    }
    return summary;
}

QStringList removeInterruptedCopies(const QString& databasePath) {
    const QFileInfo db(databasePath);
    QDir folder = db.absoluteDir();
    const QRegularExpression leftover(u'^' + QRegularExpression::escape(db.fileName()) +
                                      QStringLiteral("\\.(restore|rekey)-(\\d+)(\\.partial-\\d+)?(-journal)?$"));
    QStringList removed;
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = leftover.match(file.fileName());
        if (!m.hasMatch())
            continue;
        // A restore or rekey still under way keeps its copy.
        const pid_t pid = pid_t(m.captured(2).toLongLong());
        if (pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM))
            continue;
        if (!folder.remove(file.fileName()))
            continue;
        const QString what = m.captured(1) == QLatin1String("restore") ? QStringLiteral("被中断的恢复（restore）")
                                                                       : QStringLiteral("被中断的换密钥（rekey）");
        removed << QStringLiteral("已删除%1留下的副本：%2（%3）")
                       .arg(what, file.absoluteFilePath(),
                            file.size() >= 1024 * 1024
                                ? QStringLiteral("%1 MB").arg(double(file.size()) / (1024 * 1024), 0, 'f', 1)
                                : QStringLiteral("%1 KB").arg((file.size() + 1023) / 1024));
    }
    if (!removed.isEmpty()) {
        try {
            syncFolder(db.absolutePath());
        } catch (const DbError&) {
            // The copies are gone from the folder; a folder that cannot be synced loses nothing of the database.
        }
    }
    return removed;
}

QString dailyBackupPath(const QString& databasePath, const QDate& date) {
    return databasePath + u'.' + date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".bak");
}

QStringList dailyBackups(const QString& databasePath) {
    const QFileInfo db(databasePath);
    const QRegularExpression pattern(u'^' + QRegularExpression::escape(db.fileName()) +
                                     QStringLiteral("\\.\\d{4}-\\d{2}-\\d{2}\\.bak$"));
    QStringList found;
    const QDir folder = db.absoluteDir();
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        if (pattern.match(name).hasMatch())
            found << folder.filePath(name);
    return found; // the date in the name sorts them oldest first
}

DailyBackupOutcome runDailyBackup(const StoreSettings& settings, const QDate& today, BackupInterrupter* interrupter) {
    DailyBackupOutcome outcome;
    // A server database is backed up by the server's own tools.
    if (settings.backupKeep <= 0 || settings.engine != Engine::SqlCipher)
        return outcome;
    const QString database = settings.databasePath;
    const QFileInfo db(database);
    outcome.file = dailyBackupPath(database, today);
    // Copies left by a backup that was stopped or cut off (only the program makes these; it runs once).
    QDir folder = db.absoluteDir();
    const QRegularExpression stale(u'^' + QRegularExpression::escape(db.fileName()) +
                                   QStringLiteral("\\.\\d{4}-\\d{2}-\\d{2}\\.bak\\.partial-\\d+(-journal)?$"));
    for (const QString& name : folder.entryList(QDir::Files))
        if (stale.match(name).hasMatch())
            folder.remove(name);
    try {
        if (QFileInfo::exists(outcome.file)) {
            outcome.result = DailyBackupOutcome::Result::AlreadyMade;
        } else {
            // The backup must not take the room the database needs to go on storing cases.
            const QStorageInfo storage(db.absolutePath());
            const qint64 needed = 2 * db.size() + 16 * 1024 * 1024;
            if (storage.isValid() && storage.bytesAvailable() < needed) {
                outcome.result = DailyBackupOutcome::Result::NoRoom;
                outcome.message = QStringLiteral("今天的自动备份没有做：磁盘剩余空间不足（需要 %1 MB）。")
                                      .arg(needed / (1024 * 1024));
                return outcome;
            }
            const BackupSummary made = backupDatabase(database, archiveKey(settings), outcome.file, false, interrupter);
            outcome.result = DailyBackupOutcome::Result::Made;
            // The trail's anchor beside the copy, outside the database: what `audit verify --expect` checks later.
            if (made.audit) {
                QFile anchor(outcome.file + QStringLiteral(".audit"));
                if (anchor.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    anchor.write(made.audit->text().toUtf8() + '\n');
                anchor.close();
                shareWithFolderGroup(anchor.fileName());
            }
            // Which key the copy needs, without the key: restore and check tell a wrong key by it.
            try {
                writeFingerprintFile(outcome.file, made.keyFingerprint);
            } catch (const std::runtime_error& e) {
                outcome.message = QString::fromUtf8(e.what());
            }
        }
        QStringList all = dailyBackups(database);
        while (all.size() > settings.backupKeep) {
            const QString oldest = all.takeFirst();
            if (QFile::remove(oldest))
                outcome.removed << oldest;
            QFile::remove(oldest + QStringLiteral(".audit"));
            QFile::remove(fingerprintFilePath(oldest));
        }
        if (!outcome.removed.isEmpty())
            syncFolder(db.absolutePath());
    } catch (const DbError& e) {
        if (interrupter && interrupter->stopped()) {
            outcome.result = DailyBackupOutcome::Result::Stopped;
            return outcome;
        }
        outcome.result = DailyBackupOutcome::Result::Failed;
        outcome.message = QStringLiteral("今天的自动备份失败：%1").arg(e.userMessage());
    }
    return outcome;
}

DailyBackup::~DailyBackup() {
    stop();
}

void DailyBackup::start(const StoreSettings& settings, const QDate& today,
                        std::function<void(const DailyBackupOutcome&)> done) {
    stop();
    m_interrupter = std::make_unique<BackupInterrupter>();
    m_thread = std::thread([interrupter = m_interrupter.get(), settings, today, done = std::move(done)] {
        const DailyBackupOutcome outcome = [&] {
            const WholeFileCopy copying;
            return runDailyBackup(settings, today, interrupter);
        }();
        if (done)
            done(outcome);
    });
}

void DailyBackup::stop() {
    if (m_interrupter)
        m_interrupter->stop();
    wait();
}

void DailyBackup::wait() {
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace rs::store
