#pragma once

// Backups of the server database, made and restored with the server's own tools (pg_dump, pg_restore).

#include "audit/audit_log.h"
#include "store/pg_connection.h"

#include <QString>
#include <optional>

namespace rs::store {

struct ServerBackupSummary {
    qint64 cases = 0; // the cases in the backup
    qint64 bytes = 0; // the size of the backup file
    QString schema;   // the schema the backup holds
    int version = 0;  // the version of the tables restored (restoreServerDatabase())
    // The audit trail's length and head hash in the backup (none before the trail's version).
    std::optional<AuditAnchor> audit;
};

// Writes a backup of the database of settings to target with the server's pg_dump: the custom format, every table
// of the program at one moment (the schema of the settings alone when they name one), while the workstations go on
// working. The file is readable and writable by its owner only from its first byte. It is written under a
// temporary name, checked (not empty, readable by pg_restore --list, holding the case table) and only then takes
// the name target; an existing target is replaced only when `replace` is set. The connection reaches pg_dump
// through its environment, never its command line. Throws std::runtime_error with a Chinese message, or DbError.
ServerBackupSummary dumpServerDatabase(const PgSettings& settings, const QString& target, bool replace);

// Restores a backup that dumpServerDatabase() (or pg_dump -Fc) wrote into the database of settings, which must not
// hold the program's tables yet: checked with pg_restore --list first, restored by pg_restore in one transaction
// (all or nothing), owned by the login of settings, with no rights for other roles. Then checks the result (every
// table, the case count, the id counters). A backup of a newer version than the program's is refused before anything
// is made (DbError SchemaTooNew); an older one is restored as it is, for reportstation-admin upgrade. Throws
// std::runtime_error with a Chinese message, or DbError.
ServerBackupSummary restoreServerDatabase(const PgSettings& settings, const QString& source);

} // namespace rs::store
