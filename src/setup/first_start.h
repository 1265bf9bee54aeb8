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

// On an installed system (the system settings file was read, and names the default place) the archive is made only
// by a user who may write the system file (root), so that its key goes where every member of the group reads it; a
// first start by anyone else would hide the key in that user's home. Answers what such a user is told (who must
// start first), empty when this user may go on.
QString administratorMustStartFirst(const store::StoreSettings& settings);

enum class FirstStart { NotNeeded, Done, Cancelled, AdministratorFirst };
// At start-up: shows the assistant when firstStartNeeded(); once it is done, the program goes on with the settings
// it wrote. Cancelled: nothing was written and the program ends. AdministratorFirst: this user may not make the
// installed system's archive; administratorMustStartFirst() was said (standard error, and a window where windows
// are shown), nothing was written, and the program ends with an error.
FirstStart runFirstStartIfNeeded();

} // namespace rs::setup
