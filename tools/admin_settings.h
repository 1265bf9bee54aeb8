#pragma once

// The admin tool's settings command.

#include <QString>
#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin settings check: the settings file as the program reads it, and its mistakes.
int cmdSettings(const store::StoreSettings& s, const QString& what, QTextStream& out, QTextStream& err);

} // namespace rs::admin
