#pragma once

#include "store/pg_connection.h"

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
    // What is wrong with the settings file, in Chinese, naming the file: REPORTSTATION_CONFIG names a file that
    // does not exist, the file cannot be read, or it names no engine the program knows. Neither program opens,
    // makes or writes anything then.
    QString problem{};
    // The problem is only that the file REPORTSTATION_CONFIG names does not exist yet.
    bool settingsFileMissing = false;
    // What is unsafe about the settings file without stopping the programs, in Chinese: it holds a password and
    // every user of the machine may read it. Both programs print it to standard error and go on. (A settings file
    // every user may change is refused: its problem says so.)
    QString warning{};

    // Where the data is, for messages: the file, or the server and database (never a password).
    QString location() const;

    // Reads, in this order: defaults (ct.iou beside the program), the settings file
    // (REPORTSTATION_CONFIG, else reportstation.ini beside the program), then REPORTSTATION_DB for the path
    // (which also selects the file engine). Only reportstation.ini beside the program may be missing; anything
    // else wrong with the settings file is put in problem.
    static StoreSettings load();
    // The settings file that load() reads.
    static QString settingsFilePath();
    static QString defaultPassword();
    // The database server named in the [postgresql] section of a settings file.
    static PgSettings serverOf(const QString& file);
    // What `reportstation-admin settings check` shows of a settings file, in Chinese lines: every key the program
    // reads with its value and the value's length (a password's length only), the keys it does not know, and what
    // the file's format made of values it cuts or changes (an unquoted ';', ',', '\\' or '"').
    static QStringList describeFile(const QString& file);
    // Sets keys ("section/name") of a settings file, keeping the others. The file is created readable and
    // writable by its owner only, and an existing one is narrowed to that, since it may hold the password.
    // Throws std::runtime_error with a Chinese message when the file cannot be written.
    static void writeValues(const QString& file, const QList<QPair<QString, QVariant>>& values);
};

} // namespace rs::store
