#pragma once

#include "connection.h"

#include <QHash>

struct sqlite3;
struct sqlite3_stmt;

namespace rs::store {

struct OpenOptions {
    bool create = false;   // make a new file (refused when one exists)
    bool readOnly = false; // open without write access (checks, backups)
};

// The embedded engine: one encrypted SQLCipher file, reached through its C API.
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
    sqlite3* handle() const { return m_db; }

    // Prepared statements kept for reuse, by SQL text: the windows run the same few texts again and again.
    struct StatementCache {
        QHash<QString, sqlite3_stmt*> idle;
    };

private:
    QString m_path;
    sqlite3* m_db = nullptr;
    StatementCache m_cache;
};

// Throws the DbError that matches an SQLite result code (no-op for success codes).
void throwIfError(sqlite3* db, int rc, const QString& context);

} // namespace rs::store
