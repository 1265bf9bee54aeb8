#pragma once

// The admin tool's upgrade command.

#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin upgrade: brings the database to this program's version.
int cmdUpgrade(const store::StoreSettings& s, QTextStream& out, QTextStream& err);

} // namespace rs::admin
