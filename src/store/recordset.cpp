/*
 * Reads small query results into memory and writes single rows under an optimistic lock.
 * DbRecordset copies every row of a select at open(), and image() turns its current row into a
 * RowImage, the form that every writer here takes and gives back. Writers run in a Transaction
 * and, when a RowChange is given, read the full row first. They register afterCommit callbacks so
 * that the connection's RememberedRows change only once the write is committed. updateRemembered
 * looks up what was remembered so that updateUnchanged can require the row to still hold it.
 */
#include "store/recordset.h"

namespace rs::store {

void DbRecordset::open(const QString& sql, const Params& params) {
    // Clearing first lets a recordset be opened again; without it the previous query's columns and
    // rows would be added to.
    close();
    auto cursor = m_db.select(sql, params);
    const int n = cursor->columnCount();
    for (int c = 0; c < n; ++c)
        m_columns << cursor->columnName(c);
    // Every row is copied now, so recordCount() is exact at once and the cursor is not kept past
    // open(); an empty result leaves m_current at 0 and eof() true.
    while (cursor->next()) {
        std::vector<Value> row;
        row.reserve(size_t(n));
        for (int c = 0; c < n; ++c)
            row.push_back(cursor->value(c));
        m_rows.push_back(std::move(row));
    }
    m_open = true;
}

void DbRecordset::close() {
    m_open = false;
    m_columns.clear();
    m_rows.clear();
    m_current = 0;
}

void DbRecordset::moveNext() {
    // Stops at the position after the last row, where eof() holds; further calls leave it there.
    if (m_current < m_rows.size())
        ++m_current;
}

void DbRecordset::moveLast() {
    // size() - 1 would wrap around on an empty vector, hence the throw.
    if (m_rows.empty())
        throw DbError(DbErrorKind::Other, QStringLiteral("moveLast on an empty recordset"));
    m_current = m_rows.size() - 1;
}

int DbRecordset::columnIndex(const QString& column) const {
    const int i = int(m_columns.indexOf(column));
    if (i < 0)
        throw DbError(DbErrorKind::Other, QStringLiteral("no column %1").arg(column));
    return i;
}

Value DbRecordset::value(const QString& column) const {
    // The column is looked up before the row check, so an unknown name throws even when there is
    // no current row.
    const int i = columnIndex(column);
    if (eof())
        throw DbError(DbErrorKind::Other, QStringLiteral("no current row"));
    return m_rows[m_current][size_t(i)];
}

QString DbRecordset::field(const QString& column) const {
    return value(column).value_or(QString());
}

RowImage DbRecordset::image(const QString& table) const {
    // m_open is checked as well, so a recordset that was never opened, or was closed, throws
    // instead of reading.
    if (!m_open || eof())
        throw DbError(DbErrorKind::Other, QStringLiteral("no current row"));
    RowImage row;
    row.table = table;
    for (int c = 0; c < m_columns.size(); ++c) {
        const Value& v = m_rows[m_current][size_t(c)];
        if (m_columns[c] == QLatin1String("id")) {
            // The id column is kept out of columns and read as a number; NULL becomes the empty
            // text, which toLongLong turns into 0.
            row.id = v.value_or(QString()).toLongLong();
        } else {
            row.columns << m_columns[c];
            row.values.push_back(v);
        }
    }
    return row;
}

std::optional<RowImage> RememberedRows::find(const QString& table, qint64 id) const {
    const auto it = m_rows.constFind({table, id});
    if (it == m_rows.cend())
        return std::nullopt;
    // Returns a copy, so a later remember() or forget() does not change what the caller holds.
    return *it;
}

RememberedRows& DbConnection::rememberedRows() {
    // Made on first use and held by the connection, so every caller using this connection sees the
    // same remembered rows.
    if (!m_remembered)
        m_remembered = std::make_shared<RememberedRows>();
    return *m_remembered;
}

void rememberRow(DbConnection& db, const RowImage& row) {
    db.rememberedRows().remember(row);
}

std::optional<RowImage> rememberedRow(DbConnection& db, const QString& table, qint64 id) {
    return db.rememberedRows().find(table, id);
}

std::optional<RowImage> readRow(DbConnection& db, const QString& table, qint64 id) {
    DbRecordset rs(db);
    // The table name goes into the statement's text and only the id is bound; the connection's
    // row-lock clause follows the condition.
    rs.open(QStringLiteral("select * from %1 where id=?%2").arg(table, db.rowLockClause()), {id});
    if (rs.eof())
        return std::nullopt;
    return rs.image(table);
}

namespace {
// row with columns set to values.
RowImage withValues(RowImage row, const QStringList& columns, const Params& values) {
    for (qsizetype c = 0; c < columns.size(); ++c) {
        const qsizetype at = row.columns.indexOf(columns[c]);
        // Each value is stored as its text or as NULL; values must hold at least as many entries
        // as columns.
        const Value v = values[size_t(c)].isNull() ? Value() : Value(values[size_t(c)].toString());
        // A column the row already has is overwritten in place and a new one is appended, so
        // setting b on a row of a and b changes only b's value.
        if (at >= 0) {
            row.values[size_t(at)] = v;
        } else {
            row.columns << columns[c];
            row.values.push_back(v);
        }
    }
    return row;
}

// The full row before a write, when the caller wants the change: read in the write's transaction.
std::optional<RowImage> rowBefore(DbConnection& db, const QString& table, qint64 id, const RowChange* change) {
    // With no change requested nothing is read, and describe() then does nothing.
    return change ? readRow(db, table, id) : std::nullopt;
}

void describe(RowChange* change, const std::optional<RowImage>& before, const QStringList& columns,
              const Params& values) {
    if (!change || !before)
        return;
    change->table = before->table;
    change->id = before->id;
    change->before = before;
    change->after = withValues(*before, columns, values);
}
} // namespace

WriteResult updateUnchanged(DbConnection& db, const RowImage& read, const QStringList& columns, const Params& values,
                            RowChange* change) {
    QStringList sets;
    for (const QString& c : columns)
        sets << c + QStringLiteral("=?");
    QStringList conditions{QStringLiteral("id=?")};
    // Parameters follow the placeholders: the new values for the set list, then the id, then one
    // per column of read. For columns {a} and read columns {x, y} they are a's new value, the id,
    // then x's and y's read values.
    Params params = values;
    params.push_back(read.id);
    for (size_t i = 0; i < read.values.size(); ++i) {
        conditions << db.sameValueCondition(read.columns[qsizetype(i)]);
        // A NULL read is bound as NULL; an empty text stays an empty text.
        params.push_back(read.values[i] ? Param(*read.values[i]) : Param());
    }
    const QString sql = QStringLiteral("update %1 set %2 where %3")
                            .arg(read.table, sets.join(u','), conditions.join(QStringLiteral(" and ")));
    Transaction tx(db);
    const std::optional<RowImage> before = rowBefore(db, read.table, read.id, change);
    // Any count but one means the row no longer matched what was read; a second query tells a
    // deleted row from a changed one, and the function returns before commit.
    if (db.execute(sql, params) != 1) {
        const bool exists =
            db.scalar(QStringLiteral("select count(*) from %1 where id=?").arg(read.table), {read.id}) > 0;
        return exists ? WriteResult::Changed : WriteResult::Gone;
    }
    describe(change, before, columns, values);
    // The row as written is remembered only once the commit succeeds, so a write that never
    // commits leaves what was remembered unchanged.
    db.afterCommit([&db, written = withValues(read, columns, values)] { rememberRow(db, written); });
    tx.commit();
    return WriteResult::Done;
}

WriteResult updateRemembered(DbConnection& db, const QString& table, qint64 id, const QStringList& columns,
                             const Params& values, RowChange* change) {
    if (const std::optional<RowImage> read = rememberedRow(db, table, id))
        return updateUnchanged(db, *read, columns, values, change);
    QStringList sets;
    for (const QString& c : columns)
        sets << c + QStringLiteral("=?");
    Params params = values;
    params.push_back(id);
    Transaction tx(db);
    const std::optional<RowImage> before = rowBefore(db, table, id, change);
    if (db.execute(QStringLiteral("update %1 set %2 where id=?").arg(table, sets.join(u',')), params) != 1)
        return WriteResult::Gone;
    tx.commit();
    describe(change, before, columns, values);
    return WriteResult::Done;
}

QString notWrittenMessage(WriteResult result, const QString& notWritten, const QString& changedElsewhere) {
    switch (result) {
    case WriteResult::Done:
        break;
    case WriteResult::Changed:
        return changedElsewhere;
    case WriteResult::Gone:
        // Gone appends the user message of a RowGone error to notWritten.
        return notWritten + DbError(DbErrorKind::RowGone, {}).userMessage();
    }
    // Done reaches here and gives the empty text.
    return {};
}

RowImage rowImage(const QString& table, qint64 id, const QStringList& columns, const Params& values) {
    return withValues(RowImage{table, id, {}, {}}, columns, values);
}

void deleteById(DbConnection& db, const QString& table, qint64 id, RowChange* change) {
    Transaction tx(db);
    const std::optional<RowImage> before = rowBefore(db, table, id, change);
    // Exactly one row must be deleted; zero throws before commit.
    if (db.execute(QStringLiteral("delete from %1 where id=?").arg(table), {id}) != 1)
        throw DbError(DbErrorKind::RowGone, QStringLiteral("%1 row %2 is gone").arg(table).arg(id));
    // Forgotten only after the commit, so a delete that fails keeps the remembered row.
    db.afterCommit([&db, table, id] { db.rememberedRows().forget(table, id); });
    tx.commit();
    if (change && before) {
        change->table = table;
        change->id = id;
        change->before = before;
        // A delete has no after image.
        change->after.reset();
    }
}

} // namespace rs::store
