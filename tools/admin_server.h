#pragma once

// The admin tool's commands for a database server: grant and copy.

#include <QString>
#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin grant ROLE: the workstations' role gets the rights the program needs on the server.
int cmdGrant(const store::StoreSettings& s, const QString& role, QTextStream& out, QTextStream& err);
// reportstation-admin copy --to postgresql: the archive file's data into the settings' empty server database.
int cmdCopy(const store::StoreSettings& s, const QString& to, QTextStream& out, QTextStream& err);

} // namespace rs::admin
