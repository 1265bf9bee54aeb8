#pragma once

#include "connection.h"
#include "settings.h"

namespace rs::store {

// The process-wide connection. Every window that needs the database calls OpenDatabase() when it loads;
// the connection is opened once and kept, so switching windows costs no new key derivation.
DbConnection& OpenDatabase();
// Uses these settings from now on; closes a connection opened with other settings.
void configureDatabase(const StoreSettings& settings);
// Closes the process-wide connection (it reopens on the next OpenDatabase()).
void closeDatabase();
const StoreSettings& databaseSettings();

} // namespace rs::store
