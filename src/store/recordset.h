#pragma once

#include "store/connection.h"
#include "store/db_error.h"

#include <QHash>
#include <QPair>
#include <QStringList>
#include <optional>
#include <vector>

namespace rs::store {

// One row as this workstation read (or wrote) it: every column but the key, with its stored value.
struct RowImage {
    QString table;
    qint64 id = 0;
    QStringList columns;
    std::vector<Value> values;
    bool isEmpty() const { return table.isEmpty(); }
};

// A change of one row as it was written: every column but id before it (modify, delete) and after it (store,
// modify). What is recorded beside a change (the audit trail, the indexes) is made from it, in its transaction.
struct RowChange {
    QString table;
    qint64 id = 0;
    std::optional<RowImage> before;
    std::optional<RowImage> after;
};

// A small query's rows, read by column name: open a query, read, move on. The record count is exact at once.
// Rows are read into memory when the query opens, so use it for small results; large lists page
// through the connection directly.
class DbRecordset {
public:
    explicit DbRecordset(DbConnection& db) : m_db(db) {}

    void open(const QString& sql, const Params& params = {});
    void close();

    int recordCount() const { return int(m_rows.size()); }
    bool eof() const { return m_current >= m_rows.size(); }
    void moveNext();
    void moveLast();
    // The current row's column as text (NULL reads as the empty text). Throws when there is no current row.
    QString field(const QString& column) const;
    Value value(const QString& column) const;

    // The current row as a row of table: every column the query read but id. Throws when there is no current row.
    RowImage image(const QString& table) const;

private:
    int columnIndex(const QString& column) const;

    DbConnection& m_db;
    bool m_open = false;
    QStringList m_columns;
    std::vector<std::vector<Value>> m_rows;
    size_t m_current = 0;
};

// The optimistic lock of modify. Another workstation may change or delete a row between the moment this one
// read it and the moment it writes it back; the write must then change nothing, and the user decides after
// reading the row again.
enum class WriteResult {
    Done,    // the row held what was read and now holds the new values
    Changed, // the row was changed since it was read: nothing written
    Gone,    // the row was deleted since it was read: nothing written
};
// What the user is told when a write of a remembered row did not happen (empty for Done): changedElsewhere for
// Changed, notWritten ("病例没有修改！") followed by the reason for Gone.
QString notWrittenMessage(WriteResult result, const QString& notWritten, const QString& changedElsewhere);
// Every column of the row of table with that id as stored now, or nothing when it is not there. On a server,
// inside a transaction, the row stays locked until the transaction ends.
std::optional<RowImage> readRow(DbConnection& db, const QString& table, qint64 id);

// The row of table with that id holding values in columns, as an insert writes it.
RowImage rowImage(const QString& table, qint64 id, const QStringList& columns, const Params& values);

// The writers below fill `change` (when given) with the full row before and after the write; run inside an
// outer Transaction, whatever the caller records from it commits with the write or not at all.

// Deletes the row of table with that id; throws a RowGone error when it is not there any more.
void deleteById(DbConnection& db, const QString& table, qint64 id, RowChange* change = nullptr);

// Sets columns to values in the row of `read`, in one statement that finds the row only while every column of
// `read` still holds the value read (NULL-safe). Remembers the row as written on Done.
WriteResult updateUnchanged(DbConnection& db, const RowImage& read, const QStringList& columns, const Params& values,
                            RowChange* change = nullptr);

// updateUnchanged() on the row of table as this workstation remembers it (rememberRow()); a row it never read is
// found by its id alone.
WriteResult updateRemembered(DbConnection& db, const QString& table, qint64 id, const QStringList& columns,
                             const Params& values, RowChange* change = nullptr);

// The rows last read or written through a connection, by table and id: a window that shows a row remembers it, and
// the handler that writes it back later finds what was read. A row read again replaces what was remembered of it,
// a row deleted through the connection is forgotten, and all of them end with the connection.
class RememberedRows {
public:
    void remember(const RowImage& row) { m_rows.insert({row.table, row.id}, row); }
    void forget(const QString& table, qint64 id) { m_rows.remove({table, id}); }
    std::optional<RowImage> find(const QString& table, qint64 id) const;

private:
    QHash<QPair<QString, qint64>, RowImage> m_rows;
};
void rememberRow(DbConnection& db, const RowImage& row);
std::optional<RowImage> rememberedRow(DbConnection& db, const QString& table, qint64 id);

// Error policies of the handlers.
// ContinueOnError: each step that fails is skipped and the handler goes on; the first error is kept.
class ContinueOnError {
public:
    template <class Step> bool operator()(Step&& step) {
        try {
            step();
            return true;
        } catch (const DbError& e) {
            if (!m_first)
                m_first = e;
            return false;
        }
    }
    bool failed() const { return m_first.has_value(); }
    const std::optional<DbError>& firstError() const { return m_first; }

private:
    std::optional<DbError> m_first;
};

} // namespace rs::store
