#pragma once

#include "connection.h"

#include <memory>

struct sqlite3;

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

private:
    int m_fd = -1;
};

// The embedded engine: one encrypted SQLCipher file, reached through its C API.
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
    // Copies the whole database (tables, their id counters, indexes, triggers) into a new encrypted file at
    // target, keyed with password, as one consistent snapshot: writers wait while it runs. target must not
    // exist. Needs a connection opened with exportSource (or for writing). Answers the rows copied per table.
    QList<QPair<QString, qint64>> exportTo(const QString& target, const QString& password);
    // Row counts of every table of the file, by name.
    QList<QPair<QString, qint64>> tableCounts();
    // Stops a long statement (an export) from another thread; it fails with an error.
    void interrupt();
    sqlite3* handle() const { return m_db; }

private:
    QString m_path;
    sqlite3* m_db = nullptr;
    std::unique_ptr<InstanceLock> m_lock; // released after the engine has closed the file
};

// Throws the DbError that matches an SQLite result code (no-op for success codes).
void throwIfError(sqlite3* db, int rc, const QString& context);

// Flushes a folder's entries (a rename or delete in it) to the medium.
void syncFolder(const QString& folder);

} // namespace rs::store
