#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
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

// Names and values of a transaction's local settings.
using TransactionSettings = QList<QPair<QString, QString>>;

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
    // Values the server keeps until the open transaction ends (its transaction-local settings, which its own
    // triggers read). The embedded engine has none.
    virtual void setTransactionSettings(const TransactionSettings& settings);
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
    // Inside a transaction: keeps every other transaction that takes the same key waiting until this one ends (two
    // workstations changing the schema at once). Nothing where begin() already takes the whole database for writing.
    virtual void lockKey(qint64 key);
    // What follows a select to lock the rows it reads until the transaction ends, so that a check of a row and the
    // write that follows it cannot interleave with another workstation's; skipLocked: a row another transaction
    // holds is left out instead of waited for. Empty where begin() already takes the whole database for writing.
    virtual QString rowLockClause(bool skipLocked = false) const;
    // An insert into table's columns of rows (the values clause, "(?,?),(?,?)") that leaves out every row whose key
    // is there already.
    virtual QString insertOrIgnore(const QString& table, const QString& columns, const QString& rows) const;
    // An insert of `rows` rows into table's columns, the first keyCount of them the key: where a row with that key is
    // there already, its last column becomes its value there `op` the new one (an operator whose identity is 0,
    // such as "|"), and the row is otherwise left as it is. Binds each row's values in the order of columns.
    virtual QString insertCombining(const QString& table, const QStringList& columns, int keyCount, const QString& op,
                                    int rows) const;
    // Inserts one row unless a row with the same key (keyColumn) is there, and answers `answer`'s value in the row
    // there now: the one inserted or the one kept. Inside a transaction; on a server the row stays locked until it
    // ends, whichever it is.
    virtual Value insertOrKeep(const QString& table, const QStringList& columns, const Params& values,
                               const QString& keyColumn, const QString& answer);
    // How many values one statement may bind at most, for statements of many rows.
    virtual int mostValuesPerStatement() const;
    // The condition "column is one of ids" with the values it binds, and how many ids one such condition holds
    // at most.
    virtual std::pair<QString, Params> idListCondition(const QString& column, const std::vector<qint64>& ids) const;
    virtual size_t mostIdsPerCondition() const;
    // Which of ids have a row of table, keyed by column, that meets condition (binding conditionParams): a select
    // of those ids, with the values it binds. Each id is looked up by the key, so that the work grows with the ids,
    // never with the table.
    virtual std::pair<QString, Params> idsMeetingQuery(const QString& column, const QString& table,
                                                       const QString& condition, const Params& conditionParams,
                                                       const std::vector<qint64>& ids) const;
    // The whole days from the date in column `from` to the date in column `to` (both yyyy-MM-dd), as an integer.
    virtual QString daysBetween(const QString& from, const QString& to) const;
    // What follows the definition of a table with a primary key to keep its rows in the key itself, in its order
    // (a table of keys alone, such as an index of words); empty where the engine has no such tables.
    virtual QString keyOrderedTableOption() const;
    // Column types: a 64-bit integer, and a text of at most length characters.
    virtual QString integerType() const;
    virtual QString textType(int length) const;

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

// The insert of one row into table's columns, a mark for each value; the engines add what they answer with.
QString insertStatement(const QString& table, const QStringList& columns);

// Pattern for "column contains text", with the engine's wildcards in text matching themselves.
// Use with DbConnection::containsCondition().
QString containsPattern(const QString& text);

} // namespace rs::store
