#pragma once

#include <QList>
#include <QPair>
#include <QStringList>
#include <functional>

namespace rs::store {

class DbConnection;
class PgConnection;

struct CopySummary {
    QList<QPair<QString, qint64>> tables; // rows per table, as copied and counted again on the server
    QStringList skipped;                  // tables of the source that are no part of the archive
};

// Moves the whole archive of `source` (an encrypted file) into the empty server database `target`: every table
// with its rows and their ids, each table's id counter (ids of deleted rows are not handed out again) and the
// case count. It is one transaction on the server, whose row counts are compared with the source's before it is
// committed: on any failure the server database is left as empty as it was. The source is read as one moment
// of the file and not changed. The file must have the program's version of the tables, which the server gets too.
// Throws DbError (SchemaTooNew for a newer file), or std::runtime_error with a Chinese message when the server
// database already holds tables of the program or the file is of an older version.
CopySummary copyArchive(DbConnection& source, PgConnection& target,
                        const std::function<void(const QString& table, qint64 rows)>& progress = {});

} // namespace rs::store
