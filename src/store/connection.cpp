#include "store/connection.h"

#include "store/db_error.h"

namespace rs::store {

Transaction::Transaction(DbConnection& db) : m_db(db), m_outer(db.m_transactionDepth == 0) {
    if (m_outer) {
        m_db.begin();
        m_db.m_innerFailed = false;
    }
    ++m_db.m_transactionDepth;
}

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

void Transaction::commit() {
    if (m_outer) {
        if (m_db.m_innerFailed)
            throw DbError(DbErrorKind::Other, QStringLiteral("a step of the transaction failed; nothing was written"));
        m_db.commit();
        m_done = true;
        const std::vector<std::function<void()>> then = std::move(m_db.m_afterCommit);
        m_db.m_afterCommit.clear();
        for (const auto& f : then)
            f();
        return;
    }
    m_done = true;
}

void DbConnection::setTransactionSettings(const TransactionSettings&) {}

void DbConnection::afterCommit(std::function<void()> then) {
    if (m_transactionDepth == 0)
        then();
    else
        m_afterCommit.push_back(std::move(then));
}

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
