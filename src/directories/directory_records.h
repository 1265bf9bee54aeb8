#pragma once

#include "common/write_context.h"
#include "store/connection.h"
#include "store/recordset.h"

#include <QString>
#include <optional>
#include <vector>

namespace rs::directories {

// Every SQL text of the three directory tables (imaging physicians, hospitals, clinical doctors).

struct DirectoryRecord {
    qint64 id;
    std::vector<store::Value> values; // the name, 权限, 备注, 编码 as read
};

// The entries of table in ascending id order; with a code, only those whose code contains it in any letter case.
std::vector<DirectoryRecord> readDirectory(store::DbConnection& db, const QString& table, const QString& nameColumn,
                                           const std::optional<QString>& code);
// The names of table in ascending id order, for the main window's lists.
QStringList directoryNames(store::DbConnection& db, const QString& table, const QString& nameColumn);
// The stored columns of an entry: the name column, 权限, 备注, 编码.
QStringList entryColumns(const QString& nameColumn);
// The changes take the WriteContext of the action, for the trail.
// Adds an entry called name ("--" for 权限 and 备注, the name's code), in one transaction.
void insertDirectoryEntry(store::DbConnection& db, const WriteContext& context, const QString& table,
                          const QString& nameColumn, const QString& name);
// Renames the entry (its code follows), only while it still holds what was read through db.
store::WriteResult updateDirectoryEntry(store::DbConnection& db, const WriteContext& context, const QString& table,
                                        const QString& nameColumn, qint64 id, const QString& name);
// Deletes the entry; throws a RowGone error when it is not there any more.
void deleteDirectoryEntry(store::DbConnection& db, const WriteContext& context, const QString& table, qint64 id);

} // namespace rs::directories
