#pragma once

#include "schema/upgrade.h"
#include "store/connection.h"
#include "store/settings.h"

#include <memory>

namespace rs::store {

// The process-wide connection. Every window that needs the database calls OpenDatabase() when it loads;
// the connection is opened once and kept, so switching windows costs no new key derivation. Opening it brings the
// tables to the program's version or refuses them (ensureCurrentSchema()). On the file it holds
// the program's lock: a second program on the same file is refused (DbErrorKind::InUse). On a server it is this
// workstation's connection to the database that every workstation shares.
DbConnection& OpenDatabase();
// Uses these settings from now on; closes a connection opened with other settings.
void configureDatabase(const StoreSettings& settings);
// Closes the process-wide connection (it reopens on the next OpenDatabase()).
void closeDatabase();
const StoreSettings& databaseSettings();
// What the last OpenDatabase() that opened the database did to its tables: an older file is upgraded when it is
// opened (ensureCurrentSchema()), after a copy of it is written beside it.
const UpgradeOutcome& schemaUpgradeAtOpen();

} // namespace rs::store
