#pragma once

// The admin tool's stats command: a period's department statistics as a table, CSV or an XLSX file.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QTextStream>

namespace rs::store {
class DbConnection;
}

namespace rs::admin {

QList<QCommandLineOption> statsOptions();
// Prints (or writes to --out) the statistics the options ask for. Answers the exit status; a wrong option is
// answered with its message in usage (and the status 2 from the caller).
int runStats(store::DbConnection& db, const QCommandLineParser& options, QTextStream& out, QTextStream& err,
             QString& usage);

} // namespace rs::admin
