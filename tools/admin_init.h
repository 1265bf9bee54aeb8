#pragma once

// The admin tool's init command: a new archive file, or the tables of a new server database.

#include <QString>
#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin init [--demo] [--key-from-stdin]. pathOverridden: --db or REPORTSTATION_DB chose the file, so
// the settings file's key is not the new archive's; keyFromStdin: the key is the first line of `in`.
int cmdInit(const store::StoreSettings& s, bool demo, bool pathOverridden, bool keyFromStdin, QTextStream& in,
            QTextStream& out, QTextStream& err);

} // namespace rs::admin
