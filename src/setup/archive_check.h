#pragma once

#include <QString>
#include <QStringList>

namespace rs::store {
class DbConnection;
}

namespace rs::setup {

// The program's tables (and the version table) that a database already holds.
QStringList archiveTablesPresent(store::DbConnection& db);

// What a database server can say about its archive's soundness.
struct ServerCheck {
    QString refusal;      // the archive cannot be checked (no table of this system, or one missing): why
    int version = 0;      // the archive's version (checkSchemaVersion)
    qint64 cases = 0;     // the cases in the case table
    QStringList problems; // each way the archive is not sound, for the administrator
};

// Checks the archive of a server database (`where` names it in the refusals): every table there, the case count
// kept right, the audit trail's head on its newest row, and no id counter behind its table's highest id (which
// would hand out an id twice). Throws DbError for a version newer than the program's.
ServerCheck checkServerArchive(store::DbConnection& db, const QString& where);

} // namespace rs::setup
