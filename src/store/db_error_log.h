#pragma once

#include "store/db_error.h"

namespace rs::store {

// Notes an error's cause for the administrator's log (common/admin_log.h) as it is worded for a window: the log
// names the cause by its kind, never by the wording, which may hold a file's path or what a server said.
void noteForLog(const DbError& error, const QString& wording);

} // namespace rs::store
