#pragma once

#include "audit/audit_log.h"
#include "store/connection.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// The audit trail's commands of the admin tool. Each answers the exit status; a wrong value of an option is
// thrown as std::invalid_argument with the Chinese message.

// The filter of `audit list` and `audit export`: dates (2026-12-01, or a time in ISO 8601) of the workstation's
// local time, `until` inclusive of its whole day; the program user; the action.
store::AuditFilter auditFilter(const QString& since, const QString& until, const QString& user, const QString& action);

// Every recorded version of a case, oldest first: who, when, where, what, and the fields that changed.
int showCaseHistory(store::DbConnection& db, qint64 id, QTextStream& out, QTextStream& err);
// One event a line.
int listAudit(store::DbConnection& db, const store::AuditFilter& filter, QTextStream& out);
// Every column of the events as CSV (UTF-8 with a byte-order mark, so spreadsheet programs read it as Chinese).
int exportAudit(store::DbConnection& db, const store::AuditFilter& filter, const QString& file, QTextStream& out,
                QTextStream& err);
// Recomputes the chain; expect: "COUNT:HASH" written down earlier (none: not given). 0 when intact (and as
// expected). Throws std::invalid_argument for an anchor not of that form (an empty one too).
int verifyAudit(store::DbConnection& db, const std::optional<QString>& expect, QTextStream& out, QTextStream& err);
// On a server: sets the trail's head to its newest row and records it (the owner's work).
int repairAuditHeadCommand(store::DbConnection& db, QTextStream& out, QTextStream& err);
// Puts a deleted case back with its own number.
int restoreDeletedCase(store::DbConnection& db, qint64 id, const QString& reason, QTextStream& out, QTextStream& err);

// reportstation-admin audit list|export|verify|repair-head with its options: the database opened for each, a wrong
// value said as a usage mistake (admin_support.h).
int auditCommand(const store::StoreSettings& settings, const QString& what, const QCommandLineParser& options,
                 QTextStream& out, QTextStream& err);

} // namespace rs::admin
