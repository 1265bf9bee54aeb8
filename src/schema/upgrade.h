#pragma once

// The versions of the tables and the road from each to the next. A database records its version in 数据库版本
// (schema.h); the program works only on a database of its own version (CurrentSchemaVersion). A feature that
// changes the tables adds one step to its room's SchemaPart, makes the same tables in the part's create, and raises
// CurrentSchemaVersion by one.

#include "schema/program_schema.h"
#include "schema/schema.h"

#include <QList>
#include <QString>

namespace rs::store {

class DbConnection;

struct UpgradeOutcome {
    int from = 0;   // the version the database had
    int to = 0;     // the version it has now
    QString backup; // the copy of the file made before the upgrade; empty when nothing was upgraded, or on a server
    bool upgraded() const { return to > from; }
};

// The name of the copy of the database file at path that an upgrade from version `from` makes beside it:
// <file>.v<from>-backup, or with .2, .3 … when that name is taken (an earlier copy is never replaced).
QString upgradeBackupPath(const QString& path, int from);

// Brings db to the last version of steps (CurrentSchemaVersion for schemaSteps()) in one transaction: every step
// from its version on, each followed by its version. On the file, writers wait from the transaction's start, and
// the file is first copied beside itself (upgradeBackupPath()) while nothing can write to it; the copy is removed
// again when the upgrade fails. On a server it must be run by the tables' owner; two upgrades at once run one after
// the other. Changes nothing when db has that version. Throws DbError: SchemaTooNew for a newer database,
// UpgradeFailed (the database left as it was) when a step, the copy or the commit fails.
UpgradeOutcome upgradeDatabase(DbConnection& db, const QList<SchemaStep>& steps = schemaSteps());

// What the program does when it opens the database: nothing when db has CurrentSchemaVersion (or none of the
// program's tables, which the first read of one reports); upgradeDatabase() for an older file; SchemaNeedsUpgrade
// for an older server database, whose tables the workstations' role does not own; SchemaTooNew for a newer one.
UpgradeOutcome ensureCurrentSchema(DbConnection& db);

// For those that only read: db's version, refusing (SchemaTooNew) one newer than the program's.
int checkSchemaVersion(DbConnection& db);

} // namespace rs::store
