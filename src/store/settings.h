#pragma once

#include "pg_connection.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace rs::store {

// Where the database lives and how it is opened. The defaults are the department's installed values;
// a settings file and the environment may change them (see README).
struct StoreSettings {
    QString databasePath;
    QString password; // never shown, logged or put on a command line
    // How many daily backups the program keeps beside the database (backup/keep); 0 turns them off.
    int backupKeep = 7;
    // The engine (database/engine): the encrypted file above, or the PostgreSQL database of `server`, which
    // several workstations share. The server's password may stay out of the settings file: libpq then reads
    // the PostgreSQL password file.
    Engine engine = Engine::SqlCipher;
    PgSettings server{};
    // A settings file that names no engine the program knows; the database is not opened then.
    QString problem{};

    // Where the data is, for messages: the file, or the server and database (never a password).
    QString location() const;

    // Reads, in this order: defaults (ct.iou beside the program), the settings file
    // (REPORTSTATION_CONFIG, else reportstation.ini beside the program), then REPORTSTATION_DB for the path
    // (which also selects the file engine).
    static StoreSettings load();
    // The settings file that load() reads.
    static QString settingsFilePath();
    static QString defaultPassword();
    // The database server named in the [postgresql] section of a settings file.
    static PgSettings serverOf(const QString& file);
    // Sets keys ("section/name") of a settings file, keeping the others. The file is created readable and
    // writable by its owner only, and an existing one is narrowed to that, since it may hold the password.
    // Throws std::runtime_error with a Chinese message when the file cannot be written.
    static void writeValues(const QString& file, const QList<QPair<QString, QVariant>>& values);
};

} // namespace rs::store
