#pragma once

#include "store/settings.h"

namespace rs::setup {

// Whether the program starts with the first-start assistant: the settings are sound, none of them names a database
// (store::StoreSettings::databaseNamed), and there is no file at the default place. A database that a setting names
// but that is missing, damaged or locked is reported as ever.
bool firstStartNeeded(const store::StoreSettings& settings);

// The settings file the assistant writes: the one REPORTSTATION_CONFIG names, or the one that was read when it is
// not the system file; else the system file when this user may write it, else the user's.
QString assistantSettingsFile(const store::StoreSettings& settings);

enum class FirstStart { NotNeeded, Done, Cancelled };
// At start-up: shows the assistant when firstStartNeeded(); once it is done, the program goes on with the settings
// it wrote. Cancelled: nothing was written and the program ends.
FirstStart runFirstStartIfNeeded();

} // namespace rs::setup
