/*
 * Gives DbConnection its SQLite form: nested Transaction scopes and the SQL fragments and
 * statements the rest of the store builds its queries from. Only the outermost Transaction begins
 * and commits; an inner scope that ends without commit only marks the connection, so the outer
 * commit then throws and its destructor rolls everything back. Work registered through afterCommit
 * while any scope is open waits for the outer commit and is dropped on rollback. The dialect
 * methods use SQLite's own tables and functions (sqlite_master, sqlite_sequence, julianday, insert
 * or replace), and the locking, id-reserving and settings hooks do nothing here.
 */
#include "store/connection.h"

#include "store/db_error.h"

namespace rs::store {

// Whether this scope is the outermost is decided from the depth before it is raised; only that
// scope begins the engine's transaction and clears a failure left by an earlier one.
Transaction::Transaction(DbConnection& db) : m_db(db), m_outer(db.m_transactionDepth == 0) {
    if (m_outer) {
        m_db.begin();
        m_db.m_innerFailed = false;
    }
    ++m_db.m_transactionDepth;
}

// The depth falls before anything else; an uncommitted outer scope rolls back and drops the queued
// work, while an uncommitted inner one only flags failure for the outer commit to see.
Transaction::~Transaction() {
    --m_db.m_transactionDepth;
    if (m_done)
        return;
    if (m_outer) {
        m_db.rollback();
        m_db.m_afterCommit.clear();
    } else
        m_db.m_innerFailed = true;
}

// When an inner scope failed this throws before anything is written, and m_done stays false, so
// the destructor rolls back.
void Transaction::commit() {
    if (m_outer) {
        if (m_db.m_innerFailed)
            throw DbError(DbErrorKind::Other, QStringLiteral("a step of the transaction failed; nothing was written"));
        m_db.commit();
        m_done = true;
        // The queue is moved out before the callbacks run; since this scope still counts in the
        // depth, a callback that calls afterCommit adds to the emptied queue instead of running at
        // once.
        const std::vector<std::function<void()>> then = std::move(m_db.m_afterCommit);
        m_db.m_afterCommit.clear();
        for (const auto& f : then)
            f();
        return;
    }
    // An inner commit writes nothing; it only keeps its destructor from flagging failure.
    m_done = true;
}

void DbConnection::setTransactionSettings(const TransactionSettings&) {}

// With no scope open the callback runs at once.
void DbConnection::afterCommit(std::function<void()> then) {
    if (m_transactionDepth == 0)
        then();
    else
        m_afterCommit.push_back(std::move(then));
}

// Reads the first column of the first row and returns fallback when the query yields no row.
qint64 DbConnection::scalar(const QString& sql, const Params& params, qint64 fallback) {
    auto cursor = select(sql, params);
    return cursor->next() ? cursor->integer(0) : fallback;
}

QString DbConnection::containsCondition(const QString& column) const {
    // The engine's LIKE ignores the letter case of ASCII letters, which is all an input code holds.
    return column + QStringLiteral(" like ? escape '\\'");
}

QString DbConnection::sameValueCondition(const QString& column) const {
    return column + QStringLiteral(" is ?");
}

QString DbConnection::indexHint(const QString& index) const {
    return QStringLiteral(" indexed by ") + index;
}

QString DbConnection::idColumnDefinition() const {
    // AUTOINCREMENT: without it the engine may hand out the id of a deleted last row again.
    return QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
}

QString DbConnection::lastIdExpression(const QString& table) const {
    return QStringLiteral("(select seq from sqlite_sequence where name='%1')").arg(table);
}

bool DbConnection::indexExists(const QString& index) {
    return scalar(QStringLiteral("select count(*) from sqlite_master where type='index' and name=?"), {index}) > 0;
}

std::optional<qint64> DbConnection::reserveId(const QString&) {
    return std::nullopt;
}

void DbConnection::lockTable(const QString&) {}

void DbConnection::lockKey(qint64) {}

QString DbConnection::rowLockClause(bool) const {
    return {};
}

QString DbConnection::insertOrIgnore(const QString& table, const QString& columns, const QString& rows) const {
    return QStringLiteral("insert or ignore into %1 (%2) values %3").arg(table, columns, rows);
}

// Rows are bound row-major, n values per row, and the key is taken to be the first keyCount
// columns. For columns {k,v}, one key, op "+" and 2 rows: (?1,?2 + coalesce((select v from T where
// k = ?1), 0)),(?3,?4 + coalesce((select v from T where k = ?3), 0)).
QString DbConnection::insertCombining(const QString& table, const QStringList& columns, int keyCount, const QString& op,
                                      int rows) const {
    // The engine has no upsert: each row replaces the one with its key, taking that row's value into its own.
    const int n = int(columns.size());
    QStringList values;
    for (int r = 0; r < rows; ++r) {
        QStringList marks;
        QStringList sameKey;
        for (int c = 1; c < n; ++c)
            marks << QStringLiteral("?%1").arg(r * n + c);
        for (int k = 0; k < keyCount; ++k)
            sameKey << QStringLiteral("%1 = ?%2").arg(columns[k]).arg(r * n + k + 1);
        marks << QStringLiteral("?%1 %2 coalesce((select %3 from %4 where %5), 0)")
                     .arg(r * n + n)
                     .arg(op, columns[n - 1], table, sameKey.join(QStringLiteral(" and ")));
        values << u'(' + marks.join(u',') + u')';
    }
    return QStringLiteral("insert or replace into %1 (%2) values %3").arg(table, columns.join(u','), values.join(u','));
}

// When the insert adds exactly one row and answer is one of the columns, the bound value is
// returned as text, or an empty Value if it was null; otherwise the existing row's answer is read
// back by its key.
Value DbConnection::insertOrKeep(const QString& table, const QStringList& columns, const Params& values,
                                 const QString& keyColumn, const QString& answer) {
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    const QString rows = u'(' + marks.join(u',') + u')';
    const qsizetype at = columns.indexOf(answer);
    if (execute(insertOrIgnore(table, columns.join(u','), rows), values) == 1 && at >= 0)
        return values[size_t(at)].isNull() ? Value() : Value(values[size_t(at)].toString());
    auto c = select(QStringLiteral("select %1 from %2 where %3 = ?").arg(answer, table, keyColumn),
                    {values[size_t(columns.indexOf(keyColumn))]});
    return c->next() ? c->value(0) : Value();
}

int DbConnection::mostValuesPerStatement() const {
    // Keeps a margin under that limit of 999 parameters.
    return 800; // the engine takes at most 999
}

std::pair<QString, Params> DbConnection::idListCondition(const QString& column, const std::vector<qint64>& ids) const {
    QStringList marks;
    for (size_t i = 0; i < ids.size(); ++i)
        marks << QStringLiteral("?");
    return {column + QStringLiteral(" in (%1)").arg(marks.join(u',')), Params(ids.begin(), ids.end())};
}

size_t DbConnection::mostIdsPerCondition() const {
    return 500;
}

std::pair<QString, Params> DbConnection::idsMeetingQuery(const QString& column, const QString& table,
                                                         const QString& condition, const Params& conditionParams,
                                                         const std::vector<qint64>& ids) const {
    // The key is the row id, which NOT INDEXED leaves the engine to look the ids up by.
    QStringList marks;
    for (size_t i = 0; i < ids.size(); ++i)
        marks << QStringLiteral("?");
    // The condition's parameters come first because its placeholders precede the id list in the
    // statement.
    Params all = conditionParams;
    all.insert(all.end(), ids.begin(), ids.end());
    return {QStringLiteral("select %1 from %2 not indexed where %3 and %1 in (%4)")
                .arg(column, table, condition, marks.join(u',')),
            all};
}

QString DbConnection::daysBetween(const QString& from, const QString& to) const {
    // The difference is to minus from, truncated to whole days: from 2026-11-01 to 2026-11-30
    // gives 29.
    return QStringLiteral("cast(julianday(%1) - julianday(%2) as integer)").arg(to, from);
}

QString DbConnection::keyOrderedTableOption() const {
    return QStringLiteral(" without rowid");
}

QString DbConnection::integerType() const {
    return QStringLiteral("integer");
}

QString DbConnection::textType(int length) const {
    return QStringLiteral("text(%1)").arg(length);
}

QString insertStatement(const QString& table, const QStringList& columns) {
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("insert into %1 (%2) values (%3)").arg(table, columns.join(u','), marks.join(u','));
}

// Wraps the text in % and puts a backslash before each %, _ and \, matching the escape '\' of
// containsCondition; for example 5%_a becomes %5\%\_a%.
QString containsPattern(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'%';
    for (QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    escaped += u'%';
    return escaped;
}

} // namespace rs::store
