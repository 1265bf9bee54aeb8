#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rs::store {

// A bound parameter: a text or an integer. Texts from controls are always bound, never joined into SQL.
using Param = QVariant;
using Params = std::vector<Param>;
// A column value as read back: every stored value is text; NULL has no value.
using Value = std::optional<QString>;

// The engines behind DbConnection.
enum class Engine { SqlCipher, PostgreSql };

class RememberedRows;

// Forward-only result of one statement.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual bool next() = 0;
    virtual int columnCount() const = 0;
    virtual QString columnName(int column) const = 0;
    virtual Value value(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
};

// The open database, whatever engine is behind it. SQL texts use '?' placeholders and a neutral dialect;
// the engine translates what it must. Every failure is thrown as DbError.
class DbConnection {
public:
    virtual ~DbConnection() = default;

    virtual std::unique_ptr<Cursor> select(const QString& sql, const Params& params = {}) = 0;
    // Runs a statement that returns no rows; the result is the number of rows changed.
    virtual int execute(const QString& sql, const Params& params = {}) = 0;
    // Inserts one row and answers the id the engine assigned.
    virtual qint64 insert(const QString& table, const QStringList& columns, const Params& values) = 0;
    virtual bool tableExists(const QString& table) = 0;
    // The id the engine will give the next row of table, or nothing when the table never held a row.
    virtual std::optional<qint64> nextId(const QString& table) = 0;

    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;

    // Where the data lives, for messages (a file path or a server name; never a password).
    virtual QString location() const = 0;

    // ---- What differs between engines. The defaults are the embedded engine's (SQLite's dialect). ----
    virtual Engine engine() const { return Engine::SqlCipher; }
    // The condition "column contains the pattern bound next" (a containsPattern()), ignoring letter case.
    virtual QString containsCondition(const QString& column) const;
    // The condition "column holds the value bound next", true also when both are NULL.
    virtual QString sameValueCondition(const QString& column) const;
    // What follows a table name in a FROM clause to read it through that index; empty where the engine's
    // planner needs no hint.
    virtual QString indexHint(const QString& index) const;
    // The definition of the engine-assigned key column `id`: ascending, never reused.
    virtual QString idColumnDefinition() const;
    // A scalar SQL expression: the last id the engine handed out for table (deleted rows included), NULL while it
    // has handed out none. table is one of the schema's constant names.
    virtual QString lastIdExpression(const QString& table) const;
    // Whether an index of that name exists.
    virtual bool indexExists(const QString& index);
    // Takes the next id of table now, for a row inserted later with that id ("id" among insert()'s columns); no
    // other row ever gets it. Nothing where the engine hands ids out only when a row is inserted.
    virtual std::optional<qint64> reserveId(const QString& table);
    // Inside a transaction: keeps every other writer of table waiting until this transaction ends, so a check
    // for a row and the insert that follows it cannot interleave with another workstation's. Readers go on.
    // Nothing where begin() already takes the whole database for writing.
    virtual void lockTable(const QString& table);

    // First integer of the first row, or fallback when there is no row.
    qint64 scalar(const QString& sql, const Params& params = {}, qint64 fallback = 0);

    // Runs then when the outermost Transaction commits (at once outside one); forgotten when it rolls back. For
    // what a workstation remembers of a write, which must not outlive a write that did not happen.
    void afterCommit(std::function<void()> then);
    // Whether a Transaction is open on this connection.
    bool inTransaction() const { return m_transactionDepth > 0; }

    // The rows read or written through this connection that a later write may find changed (recordset.h's
    // rememberRow()): they live as long as the connection, so a closed database takes them with it.
    RememberedRows& rememberedRows();

private:
    friend class Transaction;
    int m_transactionDepth = 0;
    bool m_innerFailed = false;
    std::vector<std::function<void()>> m_afterCommit;
    std::shared_ptr<RememberedRows> m_remembered;
};

// Commits on commit(), rolls back when left otherwise. Transactions nest: an inner one joins the outermost, whose
// commit writes everything; an inner one left without commit (a step that failed) makes the outer commit throw
// instead of writing the rest without it.
class Transaction {
public:
    explicit Transaction(DbConnection& db);
    ~Transaction();
    void commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    DbConnection& m_db;
    bool m_outer;
    bool m_done = false;
};

// Pattern for "column contains text", with the engine's wildcards in text matching themselves.
// Use with DbConnection::containsCondition().
QString containsPattern(const QString& text);

} // namespace rs::store
