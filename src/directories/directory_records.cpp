/*
 * Builds and runs the SQL text for the three directory tables through DbConnection. Reads serve
 * the directory window and the main window's lists. Writes go through recordedInsert,
 * recordedUpdate and recordedDelete with the action's WriteContext. Insert and update both write
 * the same four columns in the order of entryColumns: the name as typed, "--" for 权限 and 备注, and
 * the input code made from the trimmed name.
 */
#include "directories/directory_records.h"

#include "codes/input_code.h"

#include "audit/audit_log.h"
#include "store/recordset.h"

namespace rs::directories {

using namespace rs::store;

std::vector<DirectoryRecord> readDirectory(DbConnection& db, const QString& table, const QString& nameColumn,
                                           const std::optional<QString>& code) {
    // With a code, the WHERE clause is the connection's contains condition on 编码, and
    // containsPattern(code) is its one parameter. Without a code there is neither a WHERE clause
    // nor a parameter.
    const QString where = code ? QStringLiteral(" where ") + db.containsCondition(QStringLiteral("编码")) : QString();
    auto cursor =
        db.select(QStringLiteral("select id, %1, 权限, 备注, 编码 from %2%3 order by id").arg(nameColumn, table, where),
                  code ? Params{containsPattern(*code)} : Params{});
    std::vector<DirectoryRecord> records;
    while (cursor->next()) {
        // Column 0 is the id. Columns 1 to 4 go into values as read (name, 权限, 备注, 编码), the order
        // that entryColumns gives for the optimistic lock.
        DirectoryRecord r{cursor->integer(0), {}};
        for (int c = 1; c <= 4; ++c)
            r.values.push_back(cursor->value(c));
        records.push_back(std::move(r));
    }
    return records;
}

QStringList directoryNames(DbConnection& db, const QString& table, const QString& nameColumn) {
    QStringList names;
    auto cursor = db.select(QStringLiteral("select %1 from %2 order by id").arg(nameColumn, table));
    while (cursor->next())
        names << cursor->value(0).value_or(QString());
    return names;
}

namespace {
Params entryValues(const QString& name) {
    const QString dashes = QStringLiteral("--");
    // The name is stored untrimmed while its code comes from the trimmed name: " 李四 " is stored as
    // is, with the code "LS".
    return {name, dashes, dashes, codes::MakeInputCode(codes::trimBlanks(name))};
}
} // namespace

QStringList entryColumns(const QString& nameColumn) {
    return {nameColumn, QStringLiteral("权限"), QStringLiteral("备注"), QStringLiteral("编码")};
}

void insertDirectoryEntry(DbConnection& db, const WriteContext& context, const QString& table,
                          const QString& nameColumn, const QString& name) {
    recordedInsert(db, context, table, entryColumns(nameColumn), entryValues(name));
}

WriteResult updateDirectoryEntry(DbConnection& db, const WriteContext& context, const QString& table,
                                 const QString& nameColumn, qint64 id, const QString& name) {
    return recordedUpdate(db, context, table, id, entryColumns(nameColumn), entryValues(name));
}

void deleteDirectoryEntry(DbConnection& db, const WriteContext& context, const QString& table, qint64 id) {
    recordedDelete(db, context, table, id);
}

} // namespace rs::directories
