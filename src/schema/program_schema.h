#pragma once

// The program's tables as the rooms that keep them declare them: the one place that lists the rooms, in the order
// a new database makes their tables. A room with tables of its own adds its SchemaPart (schema/schema.h) here.

#include "schema/schema.h"

#include <QList>

namespace rs::store {

class DbConnection;

// Every room's part, in the order their tables are made.
QList<SchemaPart> programSchema();

// Every step of the upgrade, of all parts, in order: the first from version 1, each from the version the one before
// reaches, the last to CurrentSchemaVersion. Throws std::logic_error when the parts' steps do not form that road.
QList<SchemaStep> schemaSteps();

// Creates every table of an empty database, login mode included (password login), at CurrentSchemaVersion.
void createSchema(DbConnection& db);
// The same inside the caller's transaction.
void createTables(DbConnection& db);

} // namespace rs::store
