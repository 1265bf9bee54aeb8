#pragma once

// The admin tool's print command: a stored case's report as a PDF file.

#include <QCommandLineParser>
#include <QTextStream>

namespace rs::store {
struct StoreSettings;
}

namespace rs::admin {

// reportstation-admin print --case ID --paper a4|b5 --out FILE.pdf; the print is recorded in the audit trail.
int cmdPrint(const store::StoreSettings& s, const QCommandLineParser& options, QTextStream& out, QTextStream& err);

} // namespace rs::admin
