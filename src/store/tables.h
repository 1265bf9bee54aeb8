#pragma once

// The names of the program's tables and of their columns, written into the SQL texts exactly as they stand, and the
// one list of the tables: every room names its tables from here, and the engines spell a server's message by it.

#include <QList>
#include <QString>
#include <QStringList>

namespace rs::store {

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
// One row (id 1): the number of stored cases in 数量, kept by the engine's triggers on the case table.
inline const QString CaseCountTable = QStringLiteral("病例统计");
// The search tables beside the cases (search/search_tables.h).
inline const QString CaseSummaryTable = QStringLiteral("病例概要");
inline const QString WordIndexTable = QStringLiteral("病例词索引");
inline const QString CodeIndexTable = QStringLiteral("病例编码索引");
inline const QString IndexProgressTable = QStringLiteral("索引进度");
inline const QString WaitingWordsTable = QStringLiteral("待索引病例");
// The five, in the order they are made.
QStringList searchTables();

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
// The text columns of the two DICOM tables, after id.
QStringList dicomStudyColumns();
QStringList dicomOutboxColumns();
} // namespace schema

// Every table of the archive, in the order a copy fills them (not the case count nor the version, which the
// engine and createTables() keep, nor the audit trail's head and the search tables, which a copy makes anew).
QStringList archiveTables();
// Every table of the program: the archive's, the case count that triggers keep, the version, the audit trail's head
// and the search tables.
QStringList programTables();

} // namespace rs::store
