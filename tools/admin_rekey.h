#pragma once

#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin rekey [--key-from-stdin]: gives the archive file a new key (a random one, or the first line of
// standard input) and writes it into the settings file, in steps a kill cannot leave half done
// (store::rekeyArchive). newKey is the key read from standard input, empty for a random one.
// pathOverridden: --db or REPORTSTATION_DB chose the file; the key then goes into the settings file only when that
// file names the same database (else the key there belongs to another archive, and rekey refuses).
int rekeyCommand(const store::StoreSettings& settings, bool pathOverridden, const QString& newKey, QTextStream& out,
                 QTextStream& err);

} // namespace rs::admin
