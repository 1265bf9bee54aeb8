#include "store/sqlcipher_connection.h"

#include "common/safe_file.h"
#include "store/db_error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
        // A statement of a handle closed meanwhile (the file was opened again) is not kept for the new one.
        if (m_cache && m_cache->db == m_db && !m_cache->idle.contains(m_sql) && m_cache->idle.size() < 64) {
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
    QString text(int column) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, column));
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
    if (const int error = syncFolderToMedium(folder))
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot sync folder %1").arg(folder), 0, error);
}

// ---- FileIdentity ----

std::optional<FileIdentity> FileIdentity::of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

// ---- InstanceLock ----

InstanceLock::InstanceLock(const QString& path, int waitMs) {
    // Never waits at a pipe or a device: what is there is looked at, not read.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

std::optional<FileIdentity> InstanceLock::identity() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

bool InstanceLock::isHeld(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    : m_path(path), m_password(password), m_options(options) {
    open();
    m_options.create = false; // opened again later, it is the file made now
}

void SqlCipherConnection::open() {
    // While it opens, the connection is not yet held to a file; a failed reopen leaves it to try again.
    const bool reopening = m_watched;
    m_watched = false;
    try {
        openFile();
    } catch (...) {
        closeHandle();
        m_lock.reset();
        m_watched = reopening;
        throw;
    }
}

void SqlCipherConnection::openFile() {
    const OpenOptions& options = m_options;
    const QString& path = m_path;
    const QFileInfo info(path);
    const bool writes = !options.readOnly && !options.exportSource;
    if (options.create && info.exists())
        throw DbError(DbErrorKind::Other, QStringLiteral("数据库文件已经存在：%1").arg(path));
    // The file the engine is about to open, to be sure afterwards that it opened that one.
    std::optional<FileIdentity> opened;
    if (!options.create) {
        if (!info.exists())
            throw DbError(DbErrorKind::FileMissing, QStringLiteral("no such file: %1").arg(path));
        if (!info.isFile())
            throw DbError::about(DbErrorKind::NotRegularFile, path, QStringLiteral("not a regular file: %1").arg(path));
        // The engine would take an empty file for a new database; it is no database of ours.
        if (info.size() == 0)
            throw DbError(DbErrorKind::EmptyFile, QStringLiteral("empty file: %1").arg(path));
        if (writes && !info.isWritable())
            throw DbError(DbErrorKind::ReadOnly, QStringLiteral("read-only: %1").arg(path));
        if (writes && !QFileInfo(info.absolutePath()).isWritable())
            throw DbError::about(DbErrorKind::FolderNotWritable, info.absolutePath(),
                                 QStringLiteral("folder not writable: %1").arg(info.absolutePath()));
        if (options.instanceLock) {
            m_lock = std::make_unique<InstanceLock>(path);
            opened = m_lock->identity();
        } else {
            opened = FileIdentity::of(path);
        }
    }

    int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // Attached backups are created with the connection's flags.
    if (options.create || options.exportSource)
        flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const QByteArray file = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(file.constData(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    m_cache.db = m_db;
    throwIfError(m_db, rc, QStringLiteral("open"));
    const QByteArray key = m_password.toUtf8();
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
    // Up to 32 MB of read pages are kept (the engine's default is 2 MB): at a million cases the inner pages of the
    // tables and indexes, some tens of MB, then mostly stay in memory, so that finding a row reads and decrypts
    // one page of the file rather than three. A backup's source reads every page once and keeps the default.
    if (!options.exportSource)
        execute(QStringLiteral("PRAGMA cache_size=-32768"));
    if (writes) {
        Statement journal(m_db, QStringLiteral("PRAGMA journal_mode=DELETE"));
        if (!journal.step() || journal.text(0).compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
            throw DbError(DbErrorKind::Other, QStringLiteral("the engine refused the rollback journal"));
        execute(QStringLiteral("PRAGMA synchronous=EXTRA"));
        if (scalar(QStringLiteral("PRAGMA synchronous")) != 3)
            throw DbError(DbErrorKind::Other, QStringLiteral("the engine refused synchronous=EXTRA"));
        // The file at the path now is the one locked and read: else it was swapped while being opened.
        const std::optional<FileIdentity> now = FileIdentity::of(path);
        if (!now || (opened && *opened != *now))
            throw fileReplaced(QStringLiteral("the file changed while it was opened"));
        m_identity = *now;
        m_watched = true;
    }
}

SqlCipherConnection::~SqlCipherConnection() {
    closeHandle();
}

void SqlCipherConnection::closeHandle() noexcept {
    for (sqlite3_stmt* s : std::as_const(m_cache.idle))
        sqlite3_finalize(s);
    m_cache.idle.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_cache.db = nullptr;
}

DbError SqlCipherConnection::fileReplaced(const QString& detail) const {
    return DbError::about(DbErrorKind::FileReplaced, m_path, detail + QStringLiteral(": ") + m_path);
}

void SqlCipherConnection::lostFile() {
    if (m_away)
        return;
    m_away = true;
    m_lock.reset(); // the lock goes with the file: another program may open what is at the path now
}

void SqlCipherConnection::checkFile(bool writing) {
    // Inside a transaction the file was compared when it began; a write that fails is looked at then.
    if (!m_watched || !m_db || !sqlite3_get_autocommit(m_db))
        return;
    const std::optional<FileIdentity> now = FileIdentity::of(m_path);
    const bool atPath = now && *now == m_identity;
    if (atPath && !m_away)
        return;
    if (!atPath)
        lostFile();
    // Reads go on in the file opened: it holds what the windows show, and nothing else is there to read.
    if (!writing)
        return;
    if (atPath) {
        // The file opened is back at its path: lock it again and go on.
        if (m_options.instanceLock) {
            auto lock = std::make_unique<InstanceLock>(m_path);
            if (lock->identity() != m_identity)
                throw fileReplaced(QStringLiteral("the file changed while it was locked again"));
            m_lock = std::move(lock);
        }
        m_away = false;
        m_told = false;
        return;
    }
    // The user hears of it before anything is written into another file; the next write opens the file at the
    // path, once there is one.
    if (!m_told || !now) {
        m_told = true;
        throw fileReplaced(now ? QStringLiteral("another file is at the path") : QStringLiteral("no file at the path"));
    }
    reopen();
}

void SqlCipherConnection::reopen() {
    // The file opened stays open until the file at the path is: if that cannot be opened, reads go on as before.
    sqlite3* const old = m_db;
    const QHash<QString, sqlite3_stmt*> oldStatements = std::exchange(m_cache.idle, {});
    m_db = nullptr;
    m_cache.db = nullptr;
    try {
        open();
    } catch (const DbError& e) {
        m_db = old;
        m_cache.db = old;
        m_cache.idle = oldStatements;
        if (e.kind() == DbErrorKind::FileMissing)
            throw fileReplaced(e.detail());
        throw;
    }
    for (sqlite3_stmt* statement : oldStatements)
        sqlite3_finalize(statement);
    sqlite3_close_v2(old);
    m_away = false;
    m_told = false;
}

DbError SqlCipherConnection::explained(const DbError& e) {
    if (!m_watched || !m_db)
        return e;
    // The engine itself refuses to write into a database file that is no longer at its path.
    const std::optional<FileIdentity> now = FileIdentity::of(m_path);
    if (e.extendedCode() == SQLITE_READONLY_DBMOVED || !now || *now != m_identity) {
        lostFile();
        m_told = true;
        return fileReplaced(e.detail());
    }
    // The engine cannot make its journal beside the file when the folder takes no new file; it says only that
    // it cannot open the journal.
    const QString folder = QFileInfo(m_path).absolutePath();
    if ((e.kind() == DbErrorKind::IoError || e.kind() == DbErrorKind::ReadOnly) &&
        ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) != 0)
        return DbError::about(DbErrorKind::FolderNotWritable, folder, e.detail());
    return e;
}

std::unique_ptr<Cursor> SqlCipherConnection::select(const QString& sql, const Params& params) {
    checkFile(false);
    Statement statement(m_db, sql, &m_cache);
    statement.bind(params);
    return std::make_unique<SqliteCursor>(std::move(statement));
}

int SqlCipherConnection::execute(const QString& sql, const Params& params) {
    checkFile(true);
    try {
        Statement statement(m_db, sql, &m_cache);
        statement.bind(params);
        while (statement.step()) {
        }
    } catch (const DbError& e) {
        throw explained(e);
    }
    return sqlite3_changes(m_db);
}

qint64 SqlCipherConnection::insert(const QString& table, const QStringList& columns, const Params& values) {
    execute(insertStatement(table, columns), values);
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
    if (m_writeGate)
        m_writeGate();
    execute(QStringLiteral("begin immediate"));
}
void SqlCipherConnection::commit() {
    execute(QStringLiteral("commit"));
}
void SqlCipherConnection::rollback() noexcept {
    if (m_db && !sqlite3_get_autocommit(m_db))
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

QStringList SqlCipherConnection::damageFound(bool quick) {
    QStringList engineLines;
    bool unreadable = false;
    try {
        auto cursor = select(quick ? QStringLiteral("PRAGMA quick_check") : QStringLiteral("PRAGMA integrity_check"));
        while (cursor->next()) {
            // One row may hold several findings, a line each.
            const QString row = cursor->value(0).value_or(QString());
            if (row != QLatin1String("ok"))
                engineLines << row.split(u'\n', Qt::SkipEmptyParts);
        }
    } catch (const DbError& e) {
        // A page whose checksum fails stops the check with a plain error; a failing disk is said as such.
        if (e.kind() == DbErrorKind::IoError || e.kind() == DbErrorKind::Locked)
            throw;
        unreadable = true;
    }
    if (!unreadable && engineLines.isEmpty())
        return {};

    QStringList found;
    // Which tables and indexes hold the damage: each read whole, one by one.
    struct Part {
        QString type, name, table;
    };
    std::vector<Part> parts;
    try {
        auto cursor = select(QStringLiteral("select type, name, tbl_name from sqlite_master where type in "
                                            "('table', 'index') order by type desc, name"));
        while (cursor->next())
            parts.push_back({cursor->value(0).value_or(QString()), cursor->value(1).value_or(QString()),
                             cursor->value(2).value_or(QString())});
    } catch (const DbError&) {
        found << QStringLiteral("数据库的目录（第 1 页起的数据表清单）读不出来");
        return found;
    }
    QStringList tables, indexes;
    for (const Part& part : parts) {
        try {
            if (part.type == QLatin1String("table")) {
                auto rows = select(QStringLiteral("select * from %1").arg(quoted(part.name)));
                while (rows->next()) {
                }
            } else {
                scalar(
                    QStringLiteral("select count(*) from %1 indexed by %2").arg(quoted(part.table), quoted(part.name)));
            }
        } catch (const DbError& e) {
            if (e.kind() == DbErrorKind::IoError)
                throw;
            // An index the engine keeps for itself may refuse to be named; a refusal is no damage.
            if (e.detail().contains(QLatin1String("no such index")))
                continue;
            (part.type == QLatin1String("table") ? tables : indexes)
                << (part.type == QLatin1String("table")
                        ? QStringLiteral("“%1”").arg(part.name)
                        : QStringLiteral("“%1”（数据表“%2”的索引）").arg(part.name, part.table));
        }
    }
    if (!tables.isEmpty())
        found << QStringLiteral("数据表%1中有读不出来的页，这些数据表的记录已不完整").arg(tables.join(QString()));
    if (!indexes.isEmpty())
        found << QStringLiteral("索引%1中有读不出来的页（索引可以重建，记录本身还在数据表中）")
                     .arg(indexes.join(QStringLiteral("、")));
    // The pages where the engine found the damage. After the first page that cannot be read the engine can read
    // none until the check ends, and names every page it then tries ("unable to get the page", "failed to get
    // page", "never used"): those follow from the first finding, whose pages are the ones named.
    static const QRegularExpression pageNumber(QStringLiteral("\\b(?:[Pp]age|at) (\\d+)"));
    const auto followsFromFirst = [](const QString& line) {
        return line.contains(QLatin1String("unable to get the page")) ||
               line.contains(QLatin1String("failed to get page")) || line.contains(QLatin1String("never used"));
    };
    const bool readsStopped = std::any_of(engineLines.cbegin(), engineLines.cend(), followsFromFirst);
    QList<qint64> pages;
    for (const QString& line : std::as_const(engineLines)) {
        if (readsStopped && followsFromFirst(line) && !pages.isEmpty())
            continue;
        for (auto all = pageNumber.globalMatch(line); all.hasNext();)
            if (const qint64 page = all.next().captured(1).toLongLong(); page > 0 && !pages.contains(page))
                pages << page;
    }
    std::sort(pages.begin(), pages.end());
    if (!pages.isEmpty()) {
        QStringList numbers;
        for (const qint64 page : std::as_const(pages).first(std::min<qsizetype>(pages.size(), 20)))
            numbers << QString::number(page);
        found << QStringLiteral("检查在文件的第 %1 页%2发现了损坏（这些页或由它们连到的页读不出来或内容不对）")
                     .arg(numbers.join(QStringLiteral("、")),
                          pages.size() > 20 ? QStringLiteral("等 %1 页").arg(pages.size()) : QString());
    }
    if (found.isEmpty())
        found << (unreadable
                      ? QStringLiteral("文件中有读不出来的页（校验不符）")
                      : QStringLiteral("数据库内部的结构不一致（引擎报告了 %1 处问题）").arg(engineLines.size()));
    return found;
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

namespace {
// A failed system call of a file copy, as the user's kind of error.
DbError copyError(int error, const QString& what, const QString& file) {
    const QString detail = QStringLiteral("%1 %2: %3").arg(what, file, QString::fromLocal8Bit(std::strerror(error)));
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return DbError(DbErrorKind::DiskFull, detail, 0, error);
    if (error == EACCES || error == EPERM || error == EROFS)
        return DbError::about(DbErrorKind::FolderNotWritable, QFileInfo(file).absolutePath(), detail);
    return DbError(DbErrorKind::IoError, detail, 0, error);
}

void writeAll(int fd, const char* data, ssize_t size, const QString& file) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw copyError(n < 0 ? errno : ENOSPC, QStringLiteral("cannot write"), file);
        data += n;
        size -= n;
    }
}
} // namespace

void SqlCipherConnection::copyFileTo(const QString& target) {
    if (!m_db || sqlite3_get_autocommit(m_db))
        throw DbError(DbErrorKind::Other, QStringLiteral("a copy of the file outside a write transaction"));
    const int in = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw copyError(errno, QStringLiteral("cannot open"), m_path);
    const QString partial = target + QStringLiteral(".partial-%1").arg(::getpid());
    const QByteArray partialName = QFile::encodeName(partial);
    int out = -1;
    try {
        struct stat st {};
        if (::fstat(in, &st) != 0)
            throw copyError(errno, QStringLiteral("cannot read the size of"), m_path);
        if (m_watched && FileIdentity{quint64(st.st_dev), quint64(st.st_ino)} != m_identity)
            throw fileReplaced(QStringLiteral("another file is at the path"));
        ::unlink(partialName.constData()); // left by an interrupted copy of this process id
        out = ::open(partialName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0600);
        if (out < 0)
            throw copyError(errno, QStringLiteral("cannot create"), partial);
        // Made for its owner alone, then given the file's own permissions: never more open than the file.
        ::fchmod(out, st.st_mode & 0666);
        // On the stack, so that the fortified read checks each length against it.
        std::array<char, 64 * 1024> buffer;
        qint64 copied = 0;
        for (;;) {
            // What is still to copy and one byte more: a file that grew meanwhile is noticed below.
            const size_t want = size_t(std::min<qint64>(qint64(buffer.size()), qint64(st.st_size) - copied + 1));
            const ssize_t n = ::read(in, buffer.data(), want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw copyError(errno, QStringLiteral("cannot read"), m_path);
            if (n == 0)
                break;
            writeAll(out, buffer.data(), n, partial);
            copied += n;
        }
        if (copied != qint64(st.st_size))
            throw DbError(
                DbErrorKind::IoError,
                QStringLiteral("copied %1 bytes of %2 of %3").arg(copied).arg(qint64(st.st_size)).arg(m_path));
        const int rc = ::close(std::exchange(out, -1));
        if (rc != 0)
            throw copyError(errno, QStringLiteral("cannot close"), partial);
        // The name is taken only by the whole copy, and never from another file.
        const DurableResult published = publishDurably(partial, target, false);
        if (published.failed == DurableStep::Sync)
            throw copyError(published.error, QStringLiteral("cannot sync"), partial);
        if (published.failed == DurableStep::Rename)
            throw copyError(published.error, QStringLiteral("cannot name the copy"), target);
        if (published.failed == DurableStep::SyncFolder)
            throw DbError(DbErrorKind::IoError,
                          QStringLiteral("cannot sync folder %1").arg(QFileInfo(target).absolutePath()), 0,
                          published.error);
    } catch (...) {
        if (out >= 0)
            ::close(out);
        ::close(in);
        ::unlink(partialName.constData());
        throw;
    }
    ::close(in);
}

void SqlCipherConnection::interrupt() {
    if (m_db)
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
