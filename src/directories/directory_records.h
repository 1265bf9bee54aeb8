#pragma once

#include "store/connection.h"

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
// Deletes the entry; throws a RowGone error when it is not there any more.
void deleteDirectoryEntry(store::DbConnection& db, const QString& table, qint64 id);

} // namespace rs::directories
