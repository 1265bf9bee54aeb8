#pragma once

// The admin tool's user and login-mode commands.

#include <QStringList>
#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin user add|passwd NAME: the password read from `in` (typed twice on a terminal).
int cmdUser(const store::StoreSettings& s, const QStringList& args, QTextStream& in, QTextStream& out,
            QTextStream& err);
// reportstation-admin login-mode password|direct.
int cmdLoginMode(const store::StoreSettings& s, const QString& mode, QTextStream& out);

} // namespace rs::admin
