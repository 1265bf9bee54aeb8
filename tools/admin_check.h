#pragma once

// The admin tool's check command: the archive file's or the server database's soundness and version.

#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin check.
int cmdCheck(const store::StoreSettings& s, QTextStream& out, QTextStream& err);

} // namespace rs::admin
