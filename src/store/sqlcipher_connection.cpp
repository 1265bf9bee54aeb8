#include "sqlcipher_connection.h"

#include "db_error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace rs::store {

namespace {

// The engine's page size for our files; a file shorter than one page cannot be one of ours.
constexpr qint64 PageSize = 1024;

DbErrorKind kindOf(sqlite3* db, int rc) {
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
        return DbErrorKind::NotADatabase;
    case SQLITE_CORRUPT:
        return DbErrorKind::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return DbErrorKind::Locked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return DbErrorKind::ReadOnly;
    case SQLITE_FULL:
        return DbErrorKind::DiskFull;
    case SQLITE_IOERR: {
        // A write refused for want of room (or beyond the process's file-size limit) is a full disk to the user.
        const int sys = db ? sqlite3_system_errno(db) : 0;
        if (sys == ENOSPC || sys == EFBIG || sys == EDQUOT)
            return DbErrorKind::DiskFull;
        return DbErrorKind::IoError;
    }
    case SQLITE_CANTOPEN:
        return DbErrorKind::IoError;
    default:
        return DbErrorKind::Other;
    }
}

// RAII prepared statement: prepared in the constructor, finalized in the destructor.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql) : m_db(db) {
        const QByteArray text = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
            if (msg.startsWith(QLatin1String("no such table")))
                throw DbError(DbErrorKind::NoSuchTable, msg, rc, sqlite3_extended_errcode(db));
            throwIfError(db, rc, sql);
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(Statement&& other) noexcept : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}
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
    QString text(int column) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, column));
    }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3* m_db;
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

// Why a file the engine refused with our key cannot be read: an ordinary unencrypted SQLite file reads without
// a key; a file shorter than one page is cut short; anything else is a wrong password or not a database of ours
// (the two cannot be told apart: an encrypted page looks like random bytes).
DbErrorKind classifyUnreadable(const QString& path) {
    bool plain = false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from sqlite_master", -1, &stmt, nullptr) == SQLITE_OK)
            plain = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    if (plain)
        return DbErrorKind::Unencrypted;
    if (QFileInfo(path).size() < PageSize)
        return DbErrorKind::Damaged;
    return DbErrorKind::NotADatabase;
}

// sqlcipher_export() reports what went wrong inside it as a plain error with the engine's text; the text
// of a full disk or an I/O error is the engine's standard one, so the kind can be told again.
DbError withInnerKind(const DbError& e) {
    if (e.kind() != DbErrorKind::Other)
        return e;
    for (const int rc : {SQLITE_FULL, SQLITE_IOERR, SQLITE_READONLY, SQLITE_CANTOPEN, SQLITE_CORRUPT, SQLITE_NOTADB})
        if (e.detail().startsWith(QString::fromUtf8(sqlite3_errstr(rc))))
            return DbError(kindOf(nullptr, rc), e.detail(), rc, rc);
    return e;
}

QString quoted(const QString& name) {
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

} // namespace

void throwIfError(sqlite3* db, int rc, const QString& context) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return;
    const QString engineText = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw DbError(kindOf(db, rc), engineText + QStringLiteral(" [") + context.left(200) + QStringLiteral("]"), rc,
                  db ? sqlite3_extended_errcode(db) : rc);
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot open folder %1").arg(folder), 0, errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot sync folder %1").arg(folder), 0, err);
}

// ---- InstanceLock ----

InstanceLock::InstanceLock(const QString& path, int waitMs) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        if (errno == ENOENT)
            throw DbError(DbErrorKind::FileMissing, QStringLiteral("no such file: %1").arg(path));
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot open %1 to lock it").arg(path), 0, errno);
    }
    QElapsedTimer waited;
    waited.start();
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err == EWOULDBLOCK && waited.elapsed() < waitMs) {
            QThread::msleep(50);
            continue;
        }
        ::close(m_fd);
        m_fd = -1;
        if (err == EWOULDBLOCK)
            throw DbError(DbErrorKind::InUse, QStringLiteral("another program holds %1").arg(path));
        // A file system without advisory locks: the engine's own locks still keep the data sound.
        if (err == ENOLCK || err == EOPNOTSUPP)
            return;
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot lock %1").arg(path), 0, err);
    }
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

bool InstanceLock::isHeld(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// ---- SqlCipherConnection ----

SqlCipherConnection::SqlCipherConnection(const QString& path, const QString& password, OpenOptions options)
    : m_path(path) {
    const QFileInfo info(path);
    if (options.create && info.exists())
        throw DbError(DbErrorKind::Other, QStringLiteral("数据库文件已经存在：%1").arg(path));
    if (!options.create) {
        if (!info.exists())
            throw DbError(DbErrorKind::FileMissing, QStringLiteral("no such file: %1").arg(path));
        if (!info.isFile())
            throw DbError(DbErrorKind::NotADatabase, QStringLiteral("not a regular file: %1").arg(path));
        // The engine would take an empty file for a new database; it is no database of ours.
        if (info.size() == 0)
            throw DbError(DbErrorKind::EmptyFile, QStringLiteral("empty file: %1").arg(path));
        const bool writes = !options.readOnly && !options.exportSource;
        if (writes && (!info.isWritable() || !QFileInfo(info.absolutePath()).isWritable()))
            throw DbError(DbErrorKind::ReadOnly, QStringLiteral("read-only: %1").arg(path));
        if (options.instanceLock)
            m_lock = std::make_unique<InstanceLock>(path);
    }

    int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // Attached backups are created with the connection's flags.
    if (options.create || options.exportSource)
        flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const QByteArray file = QFile::encodeName(path);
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
        // Another writer (the admin tool, a backup) keeps the file for a moment; wait for it before giving up.
        sqlite3_busy_timeout(m_db, 5000);
        // The key is only checked at the first read of the file.
        try {
            Statement probe(m_db, QStringLiteral("select count(*) from sqlite_master"));
            probe.step();
        } catch (const DbError& e) {
            if (e.kind() != DbErrorKind::NotADatabase || options.create)
                throw;
            throw DbError(classifyUnreadable(path), e.detail(), e.code(), e.extendedCode());
        }
        // Sorting and temporary results stay in memory: the engine's temporary files are not encrypted.
        execute(QStringLiteral("PRAGMA temp_store=MEMORY"));
        if (!options.readOnly && !options.exportSource) {
            Statement journal(m_db, QStringLiteral("PRAGMA journal_mode=DELETE"));
            if (!journal.step() || journal.text(0).compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
                throw DbError(DbErrorKind::Other, QStringLiteral("the engine refused the rollback journal"));
            execute(QStringLiteral("PRAGMA synchronous=EXTRA"));
            if (scalar(QStringLiteral("PRAGMA synchronous")) != 3)
                throw DbError(DbErrorKind::Other, QStringLiteral("the engine refused synchronous=EXTRA"));
        }
    } catch (...) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

SqlCipherConnection::~SqlCipherConnection() {
    sqlite3_close_v2(m_db);
}

std::unique_ptr<Cursor> SqlCipherConnection::select(const QString& sql, const Params& params) {
    Statement statement(m_db, sql);
    statement.bind(params);
    return std::make_unique<SqliteCursor>(std::move(statement));
}

int SqlCipherConnection::execute(const QString& sql, const Params& params) {
    Statement statement(m_db, sql);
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

QList<QPair<QString, qint64>> SqlCipherConnection::tableCounts() {
    QStringList tables;
    {
        auto cursor = select(QStringLiteral("select name from sqlite_master where type='table' and name not like "
                                            "'sqlite\\_%' escape '\\' order by name"));
        while (cursor->next())
            tables << cursor->value(0).value_or(QString());
    }
    QList<QPair<QString, qint64>> counts;
    for (const QString& table : tables)
        counts.append({table, scalar(QStringLiteral("select count(*) from %1").arg(quoted(table)))});
    return counts;
}

void SqlCipherConnection::interrupt() {
    sqlite3_interrupt(m_db);
}

QList<QPair<QString, qint64>> SqlCipherConnection::exportTo(const QString& target, const QString& password) {
    if (QFileInfo::exists(target))
        throw DbError(DbErrorKind::Other, QStringLiteral("target exists: %1").arg(target));
    const QString journal = target + QStringLiteral("-journal");
    auto removeTarget = [&] {
        QFile::remove(target);
        QFile::remove(journal);
    };
    // The key is bound, never written into the SQL text, so no error message can carry it.
    {
        Statement attach(m_db, QStringLiteral("ATTACH DATABASE ? AS rs_backup KEY ?"));
        attach.bind({target, password});
        try {
            attach.step();
        } catch (...) {
            removeTarget();
            throw;
        }
    }
    QList<QPair<QString, qint64>> counts;
    try {
        execute(QStringLiteral("PRAGMA rs_backup.journal_mode=DELETE"));
        execute(QStringLiteral("PRAGMA rs_backup.synchronous=EXTRA"));
        // One read transaction over the whole copy: what is copied is one moment of the database.
        execute(QStringLiteral("begin"));
        counts = tableCounts();
        const qint64 userVersion = scalar(QStringLiteral("PRAGMA main.user_version"));
        const qint64 applicationId = scalar(QStringLiteral("PRAGMA main.application_id"));
        execute(QStringLiteral("select sqlcipher_export('rs_backup')"));
        // The export leaves these header fields behind; they are integers, safe to write into the text.
        execute(QStringLiteral("PRAGMA rs_backup.user_version=%1").arg(userVersion));
        execute(QStringLiteral("PRAGMA rs_backup.application_id=%1").arg(applicationId));
        execute(QStringLiteral("commit"));
    } catch (const DbError& e) {
        rollback();
        sqlite3_exec(m_db, "DETACH DATABASE rs_backup", nullptr, nullptr, nullptr);
        removeTarget();
        throw withInnerKind(e);
    } catch (...) {
        rollback();
        sqlite3_exec(m_db, "DETACH DATABASE rs_backup", nullptr, nullptr, nullptr);
        removeTarget();
        throw;
    }
    execute(QStringLiteral("DETACH DATABASE rs_backup"));
    return counts;
}

} // namespace rs::store
