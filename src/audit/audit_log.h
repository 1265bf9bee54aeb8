#pragma once

#include "common/write_context.h"
#include "schema/schema.h"
#include "store/connection.h"
#include "store/recordset.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace rs::store {

// The audit trail: one row per event (a change of a record, a print, a login, an administrator's command), never
// changed or deleted by the program. Each row carries the hash of the row before it and its own hash over all its
// columns, so that a changed, deleted or reordered row breaks the chain (docs/audit.md tells how to check it).

namespace schema {
// The columns of the audit trail after id, in their order: the time (UTC, ISO 8601 with milliseconds) and the
// workstation's UTC offset; the workstation (host name), the operating-system user and the program's user (empty
// in direct-entry mode); the action, the table and the record's id; the record before and after (JSON); a
// reason; the previous row's hash and this row's.
QStringList auditColumns();
} // namespace schema

// The actions, as stored.
namespace audit {
inline const QString Store = QStringLiteral("store");
inline const QString Modify = QStringLiteral("modify");
inline const QString Delete = QStringLiteral("delete");
inline const QString Restore = QStringLiteral("restore"); // a deleted record put back
inline const QString Password = QStringLiteral("password");
inline const QString LoginMode = QStringLiteral("login-mode");
inline const QString Print = QStringLiteral("print");
inline const QString Login = QStringLiteral("login");
inline const QString LoginFailed = QStringLiteral("login-failed");
inline const QString Init = QStringLiteral("init");
inline const QString Upgrade = QStringLiteral("upgrade");
inline const QString Copy = QStringLiteral("copy");
inline const QString RestoreBackup = QStringLiteral("restore-backup");
inline const QString PacsSend = QStringLiteral("pacs-send");     // a report object sent to the PACS, and how it went
inline const QString Rekey = QStringLiteral("rekey");            // the archive file given a new key (never the key)
inline const QString RepairHead = QStringLiteral("repair-head"); // on a server, the trail's head set to its newest row
// Every action, for the admin tool's filter.
QStringList actions();
// The action in Chinese, for the windows.
QString actionText(const QString& action);
} // namespace audit

// The hash the first row carries as the one before it.
inline const QString AuditGenesisHash = QString(64, u'0');

// The audit trail's part of the tables: the trail and its head, the rules the database keeps for it (made last, on
// every other part's tables), and the steps that brought them in.
SchemaPart auditSchemaPart();
// Creates the table and its index (by table and record), inside the caller's transaction.
void createAuditTable(DbConnection& db);
// On a server: creates the trail's head (schema::AuditHeadTable) at the trail's newest row. Nothing on a file.
void createAuditHeadTable(DbConnection& db);
// On a server: sets the trail's head to its newest row, after rows were added or removed other than by
// appendAudit() (a copy, a bench's archive). Nothing on a file.
void syncAuditHead(DbConnection& db);
// On a server: what is wrong with the trail's head, in Chinese (it must name the trail's newest row, or every event
// after it would break the chain); empty when nothing is, and always on a file.
QString auditHeadProblem(DbConnection& db);
// The tables whose every row change the trail records.
QStringList auditedTables();
// The rules the database keeps for the trail, inside the caller's transaction. On a server: the owner's functions
// that add its rows (security definer, a fixed search path), the row triggers of auditedTables() that record every
// change whoever makes it, and the checks of its rows (an id above 0, hashes of 64 small hexadecimal letters, a time
// in UTC, ISO 8601); on a file, the check of the id. Run by the tables' owner; running it again changes nothing.
void installAuditRules(DbConnection& db);
// The same taken away again (the tests' older versions).
void removeAuditRules(DbConnection& db);
// On a server: takes from every role but the owner each right to write the trail or its head (the rights of the
// versions before the server wrote the trail), inside the caller's transaction.
void revokeAuditWrites(DbConnection& db);
// On a server: the row triggers on or off, for a copy or a bench that fills the tables with rows the trail already
// holds or never held, inside the caller's transaction. Nothing on a file.
void setRowAuditTriggers(DbConnection& db, bool enabled);
// Before a change of a row of auditedTables(), inside its transaction: on a server tells the trigger what only the
// program knows (the context's workstation, user and reason, the system user, the offset from UTC; the action where
// the change is one step of another, such as a restore), for the change that follows. Nothing on a file, where the
// program writes the row itself (appendRowChange()).
void beginRecordedChange(DbConnection& db, const WriteContext& context, const QString& action = {});
// The id the next row of table gets: on a server the trail's rows are numbered by its head, every other table's
// (and the file's) by the engine.
std::optional<qint64> nextRowId(DbConnection& db, const QString& table);

// One event as it is recorded.
struct AuditEvent {
    QString action;
    QString table;
    std::optional<qint64> recordId;
    std::optional<QString> before; // the record before (JSON), for modify and delete
    std::optional<QString> after;  // the record after, for store and modify; what was printed, for a print
};

// One stored row.
struct AuditRow {
    qint64 id = 0;
    QString time;
    QString utcOffset;
    QString workstation;
    QString systemUser;
    QString programUser;
    QString action;
    QString table;
    std::optional<qint64> recordId;
    // 记录号 exactly as the table holds it, for a row read from it: the hash is taken over what is stored.
    std::optional<QString> storedRecordId;
    std::optional<QString> before;
    std::optional<QString> after;
    QString reason;
    QString previousHash;
    QString hash;
};

// The text the hash is taken over (docs/audit.md): every column but the hash, in the order of the table, each
// as its length in UTF-8 bytes, ':' and its bytes, or '-' for a column without value.
QByteArray auditCanonicalForm(const AuditRow& row);
// SHA-256 of that text, in small hexadecimal letters.
QString auditHash(const AuditRow& row);

// A row as JSON text: {"id":…, then every column in the order of the row, each a string or null}; columns in
// leaveOut (a user's password digest) are left out. The text is kept exactly as made (keys in this order).
QString rowJson(const RowImage& row, const QStringList& leaveOut = {});
// The time of a row at the workstation that wrote it: its UTC time moved by the offset it recorded, as
// "2026-12-13 20:53:28". A time or offset that cannot be read leaves the stored time as it is.
QString auditLocalTime(const QString& utcTime, const QString& utcOffset);
// A JSON object of texts, keys in the order given: what an event that is not a row's change records.
QString jsonObject(const QList<QPair<QString, QString>>& members);

// Appends the event (the program's user, the workstation and the reason are the context's), inside a transaction of
// its own or the caller's
// (which the event then joins: the change and its row commit together or not at all). On a server the owner's
// function adds it, moving the chain's head on under its row's lock, held until the transaction ends, so two
// workstations writing at once keep one chain; there a row's change (store, modify, delete, restore, password,
// login-mode) is recorded by the table's trigger, and this only answers the row as the program sees it. Answers the
// row.
AuditRow appendAudit(DbConnection& db, const WriteContext& context, const AuditEvent& event);
// On a server: sets the trail's head to its newest row and records that as an event with the head before and
// after. The owner's work (reportstation-admin audit repair-head); answers the event's row.
AuditRow repairAuditHead(DbConnection& db, const WriteContext& context);
// Whether this login may move the server's trail head (the tables' owner alone may).
bool mayRepairAuditHead(DbConnection& db);
// The event of a record's change (store, modify, delete, restore) from the row before and after it; the users'
// password digests are left out. On a server the table's trigger has recorded it (beginRecordedChange()).
AuditRow appendRowChange(DbConnection& db, const WriteContext& context, const QString& action, const RowChange& change);

// The recorded changes of one row of auditedTables(): each tells the trail first (beginRecordedChange()), writes the
// row and appends its event (appendRowChange()), in a transaction of its own or the caller's, which then records
// what goes beside the change before it commits. The context says who changes the row, where, and why.
// A new row holding values in columns, with the id given (one reserveId() took, or a deleted row's) or else the
// engine's; action: what the insert is when it is one step of another (a restore), else a store. Answers the change,
// its id the row's.
RowChange recordedInsert(DbConnection& db, const WriteContext& context, const QString& table,
                         const QStringList& columns, const Params& values, std::optional<qint64> id = std::nullopt,
                         const QString& action = {});
// updateRemembered() recorded as a modify; nothing is recorded unless it answers Done.
WriteResult recordedUpdate(DbConnection& db, const WriteContext& context, const QString& table, qint64 id,
                           const QStringList& columns, const Params& values, RowChange* change = nullptr);
// deleteById() recorded as a delete; answers the change.
RowChange recordedDelete(DbConnection& db, const WriteContext& context, const QString& table, qint64 id);
// The bench's baseline measures the program without the trail; nothing else turns it off.
void setAuditEnabled(bool enabled);
bool auditEnabled();

// The trail's length and its newest row's hash (the genesis hash when it is empty): the anchor an administrator
// writes down to check later that nothing was cut off or rewritten.
struct AuditAnchor {
    qint64 rows = 0;
    QString head;
    QString text() const { return QStringLiteral("%1:%2").arg(rows).arg(head); }
};
AuditAnchor auditAnchor(DbConnection& db);
// The hash of the n-th row of the trail (1 the first, in id order), empty when it has fewer rows.
QString auditHashAt(DbConnection& db, qint64 n);

// Recomputes the chain from the first row. intact when every row's hash is its own and follows the one before (and,
// on a server, the trail's head names the newest row).
struct ChainCheck {
    bool intact = true;
    AuditAnchor anchor;  // what was read, up to the first break
    qint64 brokenId = 0; // the first row that breaks it
    QString problem;     // why, in Chinese
};
ChainCheck verifyAuditChain(DbConnection& db, const std::function<void(qint64 rows)>& progress = {});

// Rows of the trail in id order, read in pages; a filter left empty does not filter. since/until: times of the
// form the rows keep (UTC, ISO 8601), compared as texts.
struct AuditFilter {
    QString since;
    QString until;
    QString programUser;
    QString action;
    QString table;
    std::optional<qint64> recordId;
};
void forEachAuditRow(DbConnection& db, const AuditFilter& filter, const std::function<void(const AuditRow&)>& each);
std::vector<AuditRow> auditRows(DbConnection& db, const AuditFilter& filter);
// The last delete of each row of table that is not there now (deleted and not put back), newest first.
std::vector<AuditRow> lastDeletesOfMissingRows(DbConnection& db, const QString& table);

} // namespace rs::store
