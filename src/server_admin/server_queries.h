#pragma once

// The few queries the administrator's work on the server asks of its catalogs, shared by the grants and the server's
// backups.

#include "store/db_error.h"
#include "store/pg_connection.h"

#include <QString>
#include <stdexcept>

namespace rs::store::catalog {

[[noreturn]] inline void refuse(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// The first value of the first row.
inline QString oneText(PgConnection& db, const QString& sql, const Params& params = {}) {
    auto cursor = db.select(sql, params);
    return cursor->next() ? cursor->value(0).value_or(QString()) : QString();
}

inline bool oneFlag(PgConnection& db, const QString& sql, const Params& params = {}) {
    return oneText(db, sql, params) == QLatin1String("t");
}

// Runs the statement that the server writes with format(): every name in it is quoted by the server itself, so
// no text of a role or a table can change what the statement does.
inline void runFormatted(PgConnection& db, const QString& formatCall, const Params& params) {
    const QString statement = oneText(db, QStringLiteral("select ") + formatCall, params);
    if (statement.isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("no statement from %1").arg(formatCall));
    db.execute(statement);
}

} // namespace rs::store::catalog
