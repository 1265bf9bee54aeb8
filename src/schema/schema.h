#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace rs::store {

class DbConnection;

// Table and column names, written into the SQL texts exactly as they stand.
namespace schema {
inline const QString CaseTable = QStringLiteral("X光病例");
inline const QString UsersTable = QStringLiteral("注册用户");
inline const QString UsageControlTable = QStringLiteral("使用控制");
inline const QString PhysiciansTable = QStringLiteral("影像医师");
inline const QString HospitalsTable = QStringLiteral("使用医院");
inline const QString ClinicalDoctorsTable = QStringLiteral("临床医师");
// The report each workstation's user is writing and has not stored, kept every few seconds so that a crash or a
// power cut loses little of it: one row per (工作站, 用户), its 内容 a JSON text (cases/draft_records.h).
inline const QString DraftsTable = QStringLiteral("未存储报告");
// The audit trail (audit/audit_log.h): one row per event, only ever added to.
inline const QString AuditTable = QStringLiteral("审计日志");
// On a server, the head of the audit trail (one row, id 1): the newest row's id (末号), its hash (哈希) and the hash
// before it (前一哈希). The owner's functions append by moving it on, under its row's lock; the workstations may not
// touch it. A file, written by one connection at a time, has none and reads its head from the trail.
inline const QString AuditHeadTable = QStringLiteral("审计链头");
// The DICOM identifiers of a stored case (one row per case): those of the worklist entry it was written from, or
// those the program gave it when it first sent it to the PACS. Its 病例号 is the case's id as text.
inline const QString DicomStudyTable = QStringLiteral("DICOM检查");
// The report objects for the PACS, each with the PDF it encapsulates (both base64): waiting (状态 等待) until
// the PACS has it (已发送). One row per object; a modified case adds a row.
inline const QString DicomOutboxTable = QStringLiteral("DICOM发送");
// One row (id 1): the version of the tables, in its integer column 版本. No part of the archive's data.
inline const QString VersionTable = QStringLiteral("数据库版本");

// The eighteen text columns of a case, after id, in their stored order.
QStringList caseColumns();
// The eight text columns of a template, after id.
QStringList templateColumns();
// The seven template tables, in the order of the modality options.
QStringList templateTables();
// The three directory tables with their name column.
struct DirectoryTable {
    QString table;
    QString nameColumn;
};
QList<DirectoryTable> directoryTables();
// The four text columns of a draft, after id: the host name, the program's user (empty in direct-entry mode), the
// time it was saved (UTC, ISO 8601) and the content.
QStringList draftColumns();
// The columns of the audit trail after id, in their order: the time (UTC, ISO 8601 with milliseconds) and the
// workstation's UTC offset; the workstation (host name), the operating-system user and the program's user (empty
// in direct-entry mode); the action, the table and the record's id; the record before and after (JSON); a
// reason; the previous row's hash and this row's.
QStringList auditColumns();
// The text columns of the two DICOM tables, after id.
QStringList dicomStudyColumns();
QStringList dicomOutboxColumns();
} // namespace schema

// The two persisted login-mode markers of 使用控制.进入状态 (17 and 15 ASCII letters and digits).
inline constexpr auto PasswordLoginMarker = "PwdLogin2005Gate7"; // 17
inline constexpr auto DirectEntryMarker = "Direct2005Entry";     // 15

// The number of stored cases, kept by the engine itself so that it is known without counting the table.
qint64 caseCount(DbConnection& db);
// The highest id in table (0 when it is empty).
qint64 highestId(DbConnection& db, const QString& table);
// What the case list needs to know of the case table, in one read: the number of cases, the lowest and highest id,
// and the id the next case will get (nothing when no case was ever stored).
struct CaseTableStats {
    qint64 count = 0;
    qint64 firstId = 0;
    qint64 lastId = 0;
    std::optional<qint64> nextId;
};
CaseTableStats caseTableStats(DbConnection& db);

// Adds what a large archive needs (the case count and the indexes of the list and the code search) to a
// database that lacks it. Quick when everything is there; counts the cases once when the count is new.
void ensureArchiveIndexes(DbConnection& db);

// The version of the tables this program makes and works on. A database records its own in 数据库版本; one
// without that table is version 1 (made before versions were recorded). Each version after 1 is reached from the
// one before by one step of schemaSteps() (schema/upgrade.h), and createTables() makes it at once.
inline constexpr int CurrentSchemaVersion = 9;
// The version db records: 1 when it has no version table. Throws DbError when the table holds no version.
int schemaVersion(DbConnection& db);
// The version table alone, without its row.
void createVersionTable(DbConnection& db);
// Records version, inside the caller's transaction.
void writeSchemaVersion(DbConnection& db, int version);

// Creates every table of an empty database, login mode included (password login), at CurrentSchemaVersion.
void createSchema(DbConnection& db);
// The same inside the caller's transaction.
void createTables(DbConnection& db);
// Every table of the archive, in the order a copy fills them (not the case count nor the version, which the
// engine and createTables() keep).
QStringList archiveTables();
// The drafts table alone (the upgrade from version 2 adds it).
void createDraftsTable(DbConnection& db);
// The two DICOM tables alone (the upgrade adds them).
void createDicomTables(DbConnection& db);
// The login-mode table alone, as start-up creates it when it is missing.
void createUsageControlTable(DbConnection& db);

} // namespace rs::store
