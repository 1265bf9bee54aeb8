#include "sqlcipher_connection.h"

#include "db_error.h"

#include <QFileInfo>
#include <QStringList>
#include <sqlite3.h>

namespace rs::store {

namespace {

DbErrorKind kindOf(int rc) {
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return DbErrorKind::NotADatabase;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DbErrorKind::Locked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return DbErrorKind::ReadOnly;
    case SQLITE_FULL:
        return DbErrorKind::DiskFull;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        return DbErrorKind::IoError;
    default:
        return DbErrorKind::Other;
    }
}

// RAII prepared statement: taken from the connection's cache (or prepared) in the constructor, and reset and
// given back (or finalized) in the destructor.
class Statement {
public:
    using Cache = SqlCipherConnection::StatementCache;

    Statement(sqlite3* db, const QString& sql, Cache* cache = nullptr) : m_db(db), m_cache(cache), m_sql(sql) {
        if (m_cache) {
            const auto it = m_cache->idle.find(sql);
            if (it != m_cache->idle.end()) {
                m_stmt = it.value();
                m_cache->idle.erase(it);
                return;
            }
        }
        const QByteArray text = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
            if (msg.startsWith(QLatin1String("no such table")))
                throw DbError(DbErrorKind::NoSuchTable, msg, rc, sqlite3_extended_errcode(db));
            throwIfError(db, rc, sql);
        }
    }
    ~Statement() {
        if (!m_stmt)
            return;
        if (m_cache && !m_cache->idle.contains(m_sql) && m_cache->idle.size() < 64) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
            m_cache->idle.insert(m_sql, m_stmt);
        } else {
            sqlite3_finalize(m_stmt);
        }
    }
    Statement(Statement&& other) noexcept
        : m_db(other.m_db), m_cache(other.m_cache), m_sql(std::move(other.m_sql)),
          m_stmt(std::exchange(other.m_stmt, nullptr)) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    void bind(const Params& params) {
        for (int i = 0; i < int(params.size()); ++i) {
            const Param& p = params[size_t(i)];
            int rc;
            if (p.isNull()) {
                rc = sqlite3_bind_null(m_stmt, i + 1);
            } else if (p.typeId() == QMetaType::LongLong || p.typeId() == QMetaType::Int) {
                rc = sqlite3_bind_int64(m_stmt, i + 1, p.toLongLong());
            } else {
                const QByteArray utf8 = p.toString().toUtf8();
                rc = sqlite3_bind_text(m_stmt, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            }
            throwIfError(m_db, rc, QStringLiteral("bind"));
        }
    }
    // Steps once; true while there is a row.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throwIfError(m_db, rc, QString::fromUtf8(sqlite3_sql(m_stmt)));
        return false;
    }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3* m_db;
    Cache* m_cache;
    QString m_sql;
    sqlite3_stmt* m_stmt = nullptr;
};

class SqliteCursor final : public Cursor {
public:
    SqliteCursor(Statement statement) : m_statement(std::move(statement)) {}
    bool next() override { return m_statement.step(); }
    int columnCount() const override { return sqlite3_column_count(m_statement.get()); }
    QString columnName(int column) const override {
        return QString::fromUtf8(sqlite3_column_name(m_statement.get(), column));
    }
    Value value(int column) const override {
        sqlite3_stmt* s = m_statement.get();
        if (sqlite3_column_type(s, column) == SQLITE_NULL)
            return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(s, column));
    }
    qint64 integer(int column) const override { return sqlite3_column_int64(m_statement.get(), column); }

private:
    Statement m_statement;
};

} // namespace

void throwIfError(sqlite3* db, int rc, const QString& context) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return;
    const QString engineText = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw DbError(kindOf(rc), engineText + QStringLiteral(" [") + context.left(200) + QStringLiteral("]"), rc,
                  db ? sqlite3_extended_errcode(db) : rc);
}

SqlCipherConnection::SqlCipherConnection(const QString& path, const QString& password, OpenOptions options)
    : m_path(path) {
    const QFileInfo info(path);
    if (options.create && info.exists())
        throw DbError(DbErrorKind::Other, QStringLiteral("数据库文件已经存在：%1").arg(path));
    if (!options.create && !info.exists())
        throw DbError(DbErrorKind::FileMissing, QStringLiteral("no such file: %1").arg(path));
    if (!options.create && (!info.isFile() || info.size() == 0))
        throw DbError(DbErrorKind::NotADatabase,
                      QStringLiteral("not a database file (empty or not a file): %1").arg(path));
    if (!options.create && !options.readOnly && (!info.isWritable() || !QFileInfo(info.absolutePath()).isWritable()))
        throw DbError(DbErrorKind::ReadOnly, QStringLiteral("read-only: %1").arg(path));

    int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create)
        flags |= SQLITE_OPEN_CREATE;
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    try {
        throwIfError(m_db, rc, QStringLiteral("open"));
        const QByteArray key = password.toUtf8();
        throwIfError(m_db, sqlite3_key(m_db, key.constData(), int(key.size())), QStringLiteral("key"));
        // A plain SQLite build accepts sqlite3_key and ignores it; only SQLCipher answers cipher_version.
        {
            Statement version(m_db, QStringLiteral("PRAGMA cipher_version"));
            if (!version.step())
                throw DbError(DbErrorKind::NoEncryption, QStringLiteral("cipher_version gave no answer"));
        }
        sqlite3_busy_timeout(m_db, 2000);
        // The key is only checked at the first read of the file.
        Statement probe(m_db, QStringLiteral("select count(*) from sqlite_master"));
        probe.step();
        if (!options.readOnly) {
            execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
            execute(QStringLiteral("PRAGMA synchronous=EXTRA"));
        }
    } catch (...) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

SqlCipherConnection::~SqlCipherConnection() {
    for (sqlite3_stmt* s : std::as_const(m_cache.idle))
        sqlite3_finalize(s);
    sqlite3_close_v2(m_db);
}

std::unique_ptr<Cursor> SqlCipherConnection::select(const QString& sql, const Params& params) {
    Statement statement(m_db, sql, &m_cache);
    statement.bind(params);
    return std::make_unique<SqliteCursor>(std::move(statement));
}

int SqlCipherConnection::execute(const QString& sql, const Params& params) {
    Statement statement(m_db, sql, &m_cache);
    statement.bind(params);
    while (statement.step()) {
    }
    return sqlite3_changes(m_db);
}

qint64 SqlCipherConnection::insert(const QString& table, const QStringList& columns, const Params& values) {
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    execute(QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns.join(u','), marks.join(u',')), values);
    return sqlite3_last_insert_rowid(m_db);
}

bool SqlCipherConnection::tableExists(const QString& table) {
    return scalar(QStringLiteral("select count(*) from sqlite_master where type='table' and name=?"), {table}) > 0;
}

std::optional<qint64> SqlCipherConnection::nextId(const QString& table) {
    auto cursor = select(QStringLiteral("select seq from sqlite_sequence where name=?"), {table});
    if (cursor->next())
        return cursor->integer(0) + 1;
    return std::nullopt;
}

void SqlCipherConnection::begin() {
    execute(QStringLiteral("begin immediate"));
}
void SqlCipherConnection::commit() {
    execute(QStringLiteral("commit"));
}
void SqlCipherConnection::rollback() noexcept {
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "rollback", nullptr, nullptr, nullptr);
}

QString SqlCipherConnection::integrityCheck() {
    QStringList problems;
    auto cursor = select(QStringLiteral("PRAGMA integrity_check"));
    while (cursor->next()) {
        const QString line = cursor->value(0).value_or(QString());
        if (line != QLatin1String("ok"))
            problems << line;
    }
    return problems.join(u'\n');
}

} // namespace rs::store
