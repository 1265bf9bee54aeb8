#pragma once

// The admin tool's stats command: a period's department statistics as a table, CSV or an XLSX file.

#include "stats/case_stats.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QTextStream>
#include <optional>

namespace rs::store {
class DbConnection;
}

namespace rs::admin {

QList<QCommandLineOption> statsOptions();
// What the options ask for: the query, the format and the file. Read before the database is opened, so that a
// wrong option is told as one (nothing, with the message in usage).
struct StatsRequest {
    stats::StatsQuery query;
    QString format; // table, csv or xlsx
    QString path;   // empty: standard output
};
std::optional<StatsRequest> statsRequest(const QCommandLineParser& options, QString& usage);
// Prints (or writes to the file) the statistics asked for. Answers the exit status.
int runStats(store::DbConnection& db, const StatsRequest& request, QTextStream& out, QTextStream& err);

} // namespace rs::admin
