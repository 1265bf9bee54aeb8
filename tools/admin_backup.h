#pragma once

// The admin tool's backup, restore and backup-keep commands.

#include <QString>
#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin backup FILE [--force]: a checked copy of the archive file (with its key's fingerprint beside
// it), or a pg_dump archive of the server database.
int cmdBackup(const store::StoreSettings& s, const QString& file, bool force, QTextStream& out, QTextStream& err);
// reportstation-admin restore FILE [--force]: the backup checked, then put in the archive's place (or restored into
// a server database without the program's tables).
int cmdRestore(const store::StoreSettings& s, const QString& file, bool force, QTextStream& out, QTextStream& err);
// reportstation-admin backup-keep DAYS: the program's daily backups, written into the settings file.
int cmdBackupKeep(const store::StoreSettings& s, const QString& value, QTextStream& out, QTextStream& err);

} // namespace rs::admin
