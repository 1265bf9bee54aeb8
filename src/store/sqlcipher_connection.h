#pragma once

#include "store/connection.h"
#include "store/db_error.h"

#include <QHash>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace rs::store {

struct OpenOptions {
    bool create = false;   // make a new file (refused when one exists)
    bool readOnly = false; // open without write access (checks, printing)
    // Hold the program's lock on the file for the connection's life: a second program on the same file is
    // refused (InUse). The admin tool's readers and backups leave it off and work beside the program.
    bool instanceLock = false;
    // Only read, but able to attach and write new files (backups): the file itself is opened for writing where
    // the medium allows, else read-only, and never written.
    bool exportSource = false;
};

// Which file a path leads to: its device and inode. A file deleted, moved away or replaced at the path has
// another identity (or the path has none).
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
    // The file at path now, or nothing when there is none.
    static std::optional<FileIdentity> of(const QString& path);
};

// The lock that keeps a second program off a database file: an advisory lock (flock) on the file itself, held
// from open to close. It lives beside the engine's own byte-range locks without touching them, and the system
// drops it when the process ends, however it ends.
class InstanceLock {
public:
    // Takes the lock, waiting up to waitMs for a program that is just ending; throws DbError(InUse) when
    // another program keeps it. A missing file throws FileMissing.
    explicit InstanceLock(const QString& path, int waitMs = 1000);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Whether a running program holds the lock on path now.
    static bool isHeld(const QString& path);
    // The file the lock is held on.
    std::optional<FileIdentity> identity() const;

private:
    int m_fd = -1;
};

// The embedded engine: one encrypted SQLCipher file, reached through its C API.
//
// A writable connection keeps to the file it opened. Before each statement outside a transaction, and when a
// write fails, it compares that file with the file at its path. When the file was deleted, moved away or
// replaced, it lets go of its lock at once and writes nothing: the next write throws FileReplaced; reads go on in
// the file opened. Once a file is at the path, the write after that opens it (taking the lock again) and goes on.
// A write the folder refuses (no journal can be made there) throws FolderNotWritable.
//
// Durability: every writable connection uses a rollback journal (journal_mode=DELETE) with synchronous=EXTRA.
// A transaction is committed when its journal is deleted, and EXTRA also syncs the folder after that delete,
// so a commit the program has reported survives a crash of the process or a power loss. The rollback journal
// (not WAL) also lets a database on read-only media be read, which this engine's WAL cannot.
class SqlCipherConnection final : public DbConnection {
public:
    SqlCipherConnection(const QString& path, const QString& password, OpenOptions options = {});
    ~SqlCipherConnection() override;
    SqlCipherConnection(const SqlCipherConnection&) = delete;
    SqlCipherConnection& operator=(const SqlCipherConnection&) = delete;

    std::unique_ptr<Cursor> select(const QString& sql, const Params& params = {}) override;
    int execute(const QString& sql, const Params& params = {}) override;
    qint64 insert(const QString& table, const QStringList& columns, const Params& values) override;
    bool tableExists(const QString& table) override;
    std::optional<qint64> nextId(const QString& table) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    QString location() const override { return m_path; }

    // The engine's integrity check; empty when the file is sound, else the engine's findings.
    QString integrityCheck();
    // The damage the engine's check finds, each part of the file named in the user's words (the tables and indexes
    // with pages that cannot be read or do not hold together, and the page numbers the engine names); empty when
    // the file is sound. quick: the engine's quick check (every page read, the indexes not compared with their
    // tables), which the program runs when it opens its file.
    QStringList damageFound(bool quick);
    // Copies the whole database (tables, their id counters, indexes, triggers) into a new encrypted file at
    // target, keyed with password, as one consistent snapshot: writers wait while it runs. target must not
    // exist. Needs a connection opened with exportSource (or for writing). Answers the rows copied per table.
    QList<QPair<QString, qint64>> exportTo(const QString& target, const QString& password);
    // Copies the file byte for byte into a new file at target, with the file's permissions (and so its encryption),
    // written to the medium before it takes its name; an existing target is never replaced. Only inside a write
    // transaction of this connection that has changed nothing yet (begin immediate): no other connection can
    // change the file meanwhile, and everything committed is in the file itself. Throws DbError.
    void copyFileTo(const QString& target);
    // Row counts of every table of the file, by name.
    QList<QPair<QString, qint64>> tableCounts();
    // Stops a long statement (an export) from another thread; it fails with an error.
    void interrupt();
    // Runs before every write transaction begins; it may wait, or refuse the write by throwing DbError.
    void setWriteGate(std::function<void()> gate) { m_writeGate = std::move(gate); }
    sqlite3* handle() const { return m_db; }

    // Prepared statements kept for reuse, by SQL text: the windows run the same few texts again and again.
    struct StatementCache {
        sqlite3* db = nullptr; // the handle the statements belong to
        QHash<QString, sqlite3_stmt*> idle;
    };

private:
    // Opens the file at m_path with m_options; on failure nothing stays open and the error is thrown.
    void open();
    void openFile();
    // Finalizes the kept statements and closes the engine's handle (also when the constructor fails).
    void closeHandle() noexcept;
    // Before a statement outside a transaction of a writable connection: when the file opened is no longer at the
    // path, lets go of the lock. Reads go on in the file opened. A write is refused (FileReplaced) the first time,
    // and while no file is at the path; after that it opens the file at the path (or locks the file opened again
    // when it is back) and goes on.
    void checkFile(bool writing);
    void lostFile();
    // Opens the file at the path in place of the file opened, which stays open when that fails.
    void reopen();
    DbError fileReplaced(const QString& detail) const;
    // A failed write explained: the file was replaced, or the folder refuses the journal; else e itself.
    DbError explained(const DbError& e);

    std::function<void()> m_writeGate;
    QString m_path;
    QString m_password;
    OpenOptions m_options;
    sqlite3* m_db = nullptr;
    StatementCache m_cache;
    std::unique_ptr<InstanceLock> m_lock; // released after the engine has closed the file
    bool m_watched = false;               // a writable connection: keeps to the file it opened
    FileIdentity m_identity;              // the file it opened
    bool m_away = false;                  // the file opened was seen away from the path; the lock is let go
    bool m_told = false;                  // ... and a write was refused for it since
};

// Throws the DbError that matches an SQLite result code (no-op for success codes).
void throwIfError(sqlite3* db, int rc, const QString& context);

// Flushes a folder's entries (a rename or delete in it) to the medium.
void syncFolder(const QString& folder);

} // namespace rs::store
