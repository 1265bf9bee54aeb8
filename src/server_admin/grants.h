#pragma once

// The administrator's work on the server database: the rights of the workstations' role.

#include "audit/audit_log.h"
#include "store/pg_connection.h"

#include <QStringList>

namespace rs::store {

// What grantWorkstationRights() did.
struct GrantSummary {
    QString schema;       // the schema of the tables
    QStringList tables;   // the program's tables found there, all of them now granted
    QStringList readOnly; // those of them the role may only read (the version, the audit trail)
    QStringList noRights; // those it may not even read (the audit trail's head)
    // The owner's functions it may run, as the server names them (the audit trail's event function).
    QStringList functions;
    // Rights the role still holds beyond the program's needs and that the login could not take away (held through
    // PUBLIC or another role, or on a schema or database the login does not own), each a Chinese sentence that
    // names the right and the statement that takes it.
    QStringList leftovers;
};

// Gives role exactly what the program needs on its tables in the connection's schema: it reads, stores, changes
// and deletes rows (select, insert, update, delete; only select of the version, 数据库版本, which the owner's
// upgrade alone writes, and of the audit trail, 审计日志, which the server's triggers and functions write; nothing
// of the trail's head) and takes ids from the tables' sequences (usage, select), and runs the trail's event
// function; every
// other right of role on those tables and sequences (truncate, references, trigger, setting a sequence) is taken
// away, and so is a right to create objects in the schema or the database where the login may take it. Role needs
// no other right: it cannot create, alter, drop or empty a table. Run by the tables' owner; all of it happens in
// one transaction, and running it again changes nothing. role is a role's exact name, any text: it reaches the
// server only as a bound value or quoted by the server. Throws std::runtime_error with a Chinese message for a
// role that does not exist, a role that cannot be held to these rights (a superuser, the tables' owner or a
// member of the owner), a login that does not own every table (its grants would give nothing), a database without
// the program's tables, or rights that read back other than given; DbError for the server's failures.
GrantSummary grantWorkstationRights(PgConnection& db, const QString& role);

// The roles other than the tables' owner that hold a right of their own on the case table: those that grant gave
// their rights, which tables added since (an upgrade) do not have yet.
QStringList rolesWithRights(PgConnection& db);

} // namespace rs::store
