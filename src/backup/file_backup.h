#pragma once

// Backups of the archive file: one made and restored by hand (the admin tool's backup and restore), the daily one
// the program makes beside the file when it starts, and the copies an interrupted restore or rekey leaves.

#include "audit/audit_log.h"
#include "store/settings.h"

#include <QDate>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace rs::store {

class SqlCipherConnection;

struct BackupSummary {
    QList<QPair<QString, qint64>> tables; // rows per table, as copied
    qint64 cases = 0;
    qint64 bytes = 0; // size of the backup file
    int version = 0;  // the version of the tables restored (restoreDatabase())
    // The audit trail's length and head hash in the backup (none before the trail's version).
    std::optional<AuditAnchor> audit;
    // backupDatabase(): what the backup records of the key it opens with, never the key (keyFingerprint()).
    QString keyFingerprint;
    // restoreDatabase(): the trail of the database the backup replaced (none when there was none).
    std::optional<AuditAnchor> replacedAudit;
};

class BackupInterrupter;

// Copies the database at source into a new encrypted file at target, keyed with the same password: one
// consistent moment of the database, taken while the program may be writing (its writes wait for the copy).
// The copy is written under a temporary name, checked (integrity and row counts) and only then renamed to
// target, so target is either the old file or a whole, checked backup. An existing target is replaced only
// when `replace` is set. Throws DbError.
BackupSummary backupDatabase(const QString& source, const QString& password, const QString& target, bool replace,
                             BackupInterrupter* interrupter = nullptr);

// Replaces the database of settings with the backup at source. The backup is checked first (it opens with the
// password, passes the integrity check, has every table and no version newer than the program's: an older one is
// restored as it is, and upgraded when the program opens it); the database is replaced only when it does not exist
// or `replace` is set, and never while the program has it open (InUse). Throws DbError, or std::runtime_error with
// a Chinese message for what the user asked wrongly.
BackupSummary restoreDatabase(const StoreSettings& settings, const QString& source, bool replace);

// The copies an interrupted restore or rekey left beside the database (<database>.restore-PID, its partial copy,
// <database>.rekey-PID, and their journals) whose process no longer runs: removed. The program does this when it
// opens its file and the admin tool before each command on a file. Answers a line for each copy removed, in the
// user's words (its name, its size and what left it).
QStringList removeInterruptedCopies(const QString& databasePath);

// The daily backups the program keeps beside the database: <database>.<yyyy-MM-dd>.bak.
QString dailyBackupPath(const QString& databasePath, const QDate& date);
// Those that exist now, oldest first.
QStringList dailyBackups(const QString& databasePath);

struct DailyBackupOutcome {
    enum class Result { Off, Made, AlreadyMade, NoRoom, Failed, Stopped };
    Result result = Result::Off;
    QString file;        // today's backup
    QStringList removed; // older backups rotated away
    QString message;     // Chinese, for Failed and NoRoom
};

// Makes today's backup unless it exists (with the audit trail's anchor, "rows:head hash", in FILE.audit beside it, and
// its key's fingerprint in FILE.keyid),
// then keeps only the newest settings.backupKeep backups. Skips the backup when the disk would be left with less room
// than the database needs to grow. Synchronous.
DailyBackupOutcome runDailyBackup(const StoreSettings& settings, const QDate& today,
                                  BackupInterrupter* interrupter = nullptr);

// Lets another thread stop a running backup at once.
class BackupInterrupter {
public:
    void stop();
    bool stopped() const;

private:
    friend class BackupScope;
    mutable std::mutex m_mutex;
    bool m_stopped = false;
    SqlCipherConnection* m_active = nullptr;
};

// The daily backup made in the background of start-up: the program does not wait for it, and it keeps its
// own connection. Stopping interrupts a copy under way (the unfinished copy is thrown away).
class DailyBackup {
public:
    DailyBackup() = default;
    ~DailyBackup();
    DailyBackup(const DailyBackup&) = delete;
    DailyBackup& operator=(const DailyBackup&) = delete;

    // done runs on the backup's thread when it ends.
    void start(const StoreSettings& settings, const QDate& today,
               std::function<void(const DailyBackupOutcome&)> done = {});
    void stop();
    // Waits for the backup to end by itself (tests).
    void wait();

private:
    std::unique_ptr<BackupInterrupter> m_interrupter;
    std::thread m_thread;
};

} // namespace rs::store
