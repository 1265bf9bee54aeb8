#pragma once

#include "store/tables.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace rs::store {

class DbConnection;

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
// one before by one step of schemaSteps(), and createTables() makes it at once (schema/program_schema.h).
inline constexpr int CurrentSchemaVersion = 9;
// The version db records: 1 when it has no version table. Throws DbError when the table holds no version.
int schemaVersion(DbConnection& db);
// The version table alone, without its row.
void createVersionTable(DbConnection& db);
// Records version, inside the caller's transaction.
void writeSchemaVersion(DbConnection& db, int version);

// The tables a database of this system must have; answers those missing from db.
QStringList missingTables(DbConnection& db);

// One step of the upgrade: it takes a database of version `from` to version from + 1, inside the upgrade's
// transaction; the version is written after it in the same transaction.
struct SchemaStep {
    int from = 0;
    std::function<void(DbConnection&)> apply;
};

// A room's part of the tables: how it makes them in a new database, and the steps of the upgrade that brought them
// in or changed them. Each room that keeps tables has one (the store's core here, the audit trail's, the search's);
// programSchema() (schema/program_schema.h) lists them, and createTables() and schemaSteps() are made from them.
struct SchemaPart {
    QString name;
    // Makes the part's tables in an empty database, inside the caller's transaction.
    std::function<void(DbConnection&)> create;
    // After every part has made its tables, in the order of the parts: what needs them all (the first rows, the
    // version, the audit trail's rules on the other tables). May be empty.
    std::function<void(DbConnection&)> finish;
    QList<SchemaStep> steps;
};
// The tables of the archive itself (the cases, templates, directories, users, login mode and drafts), with the case
// count, the version and the first rows; and the two DICOM tables beside the cases.
SchemaPart coreSchemaPart();
SchemaPart dicomSchemaPart();

// The drafts table alone (the upgrade from version 2 adds it).
void createDraftsTable(DbConnection& db);
// The two DICOM tables alone (the upgrade adds them).
void createDicomTables(DbConnection& db);
// The login-mode table alone, as start-up creates it when it is missing.
void createUsageControlTable(DbConnection& db);

} // namespace rs::store
