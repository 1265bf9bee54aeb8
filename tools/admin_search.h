#pragma once

// The admin tool's search and reindex commands.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QStringList>
#include <QTextStream>

namespace rs::store {
class DbConnection;
}

namespace rs::admin {

// The options of search.
QList<QCommandLineOption> searchOptions();
// Lists the cases that answer the words and options, one a line. Answers the exit status; a wrong option is
// answered with its message in usage (and the status 2 from the caller).
int runSearch(store::DbConnection& db, const QCommandLineParser& options, const QStringList& words, QTextStream& out,
              QTextStream& err, QString& usage);
// Indexes the cases: goes on with a reindex that was stopped, or indexes every case anew. Progress on err, as a bar
// when err is a terminal.
int runReindex(store::DbConnection& db, bool terminal, QTextStream& out, QTextStream& err);
// One line for check: how far the search index is filled, or that it is complete.
QString searchIndexNote(store::DbConnection& db);

} // namespace rs::admin
