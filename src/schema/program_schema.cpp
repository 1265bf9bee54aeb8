/*
 * Gathers the schema parts into one list that creates tables and one ordered upgrade path.
 * schemaSteps merges every part's steps, sorts them by starting version, and checks they form an
 * unbroken chain ending at CurrentSchemaVersion.
 */
#include "schema/program_schema.h"

#include "audit/audit_log.h"
#include "search/search_tables.h"
#include "store/connection.h"

#include <algorithm>
#include <stdexcept>

namespace rs::store {

QList<SchemaPart> programSchema() {
    return {coreSchemaPart(), auditSchemaPart(), dicomSchemaPart(), searchSchemaPart()};
}

QList<SchemaStep> schemaSteps() {
    QList<SchemaStep> steps;
    for (const SchemaPart& part : programSchema())
        steps += part.steps;
    std::stable_sort(steps.begin(), steps.end(),
                     [](const SchemaStep& a, const SchemaStep& b) { return a.from < b.from; });
    // Example: steps from 1, 2 and 4 fail at index 2, which expects 3.
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (steps[i].from != i + 1)
            throw std::logic_error("the schema parts' upgrade steps do not lead from version 1 one by one");
    // Steps numbered 1 to n reach version n + 1.
    if (steps.size() + 1 != CurrentSchemaVersion)
        throw std::logic_error("the schema parts' upgrade steps do not end at the current version");
    return steps;
}

// Every part's create runs before any finish, so a finish can rely on all tables.
void createTables(DbConnection& db) {
    const QList<SchemaPart> parts = programSchema();
    for (const SchemaPart& part : parts)
        part.create(db);
    for (const SchemaPart& part : parts)
        if (part.finish)
            part.finish(db);
}

void createSchema(DbConnection& db) {
    Transaction tx(db);
    createTables(db);
    tx.commit();
}

} // namespace rs::store
