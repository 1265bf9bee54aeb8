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
    // The settings file that was read (empty when none was there).
    QString settingsFile{};
    // Whether a setting chose the database: REPORTSTATION_DB, or a path or a server in a settings file other than
    // the system one. The path the system file names is the installation's default place. Without either, and
    // with no database at the default place, the program starts its first-start assistant.
    bool databaseNamed = false;
    // A key that a rekey has written beside the password before it replaces the file: the file opens with one of
    // the two until the rekey has finished (database/pending_password).
    QString pendingPassword{};
    // What is unsafe about the settings file without stopping the programs, in Chinese: it holds a password and
    // every user of the machine may read it. Both programs print it to standard error and go on. (A settings file
    // every user may change is refused: its problem says so.)
    QString warning{};
    // The keys of the settings file that the program does not read (a misspelt "hots="): named in warning too.
    QStringList unknownKeys{};

    // Where the data is, for messages: the file, or the server and database (never a password).
    QString location() const;

    // Reads, in this order: defaults (ct.iou beside the program), the settings file, then REPORTSTATION_DB for the
    // path (which also selects the file engine). The settings file is the one REPORTSTATION_CONFIG names, else the
    // first that is there of settingsFileCandidates(). Only those candidates may be missing; anything else wrong
    // with the settings file is put in problem.
    static StoreSettings load();
    // The settings file that load() reads: REPORTSTATION_CONFIG, else the first candidate that is there, else
    // reportstation.ini beside the program (which then is not there).
    static QString settingsFilePath();
    // Where the programs look for settings when REPORTSTATION_CONFIG names none, in this order: reportstation.ini
    // beside the program, the user's file, the system file.
    static QStringList settingsFileCandidates();
    // ~/.config/reportstation/reportstation.ini ($XDG_CONFIG_HOME when set).
    static QString userSettingsFilePath();
    // /etc/reportstation/reportstation.ini; REPORTSTATION_SYSTEM_CONFIG names another file (for tests and for
    // packagers who install elsewhere).
    static QString systemSettingsFilePath();
    static QString defaultPassword();
    // The database server named in the [postgresql] section of a settings file.
    static PgSettings serverOf(const QString& file);
    // What `reportstation-admin settings check` shows of a settings file, in Chinese lines: every key the program
    // reads with its value and the value's length (a password's length only), the keys it does not know, and what
    // the file's format made of values it cuts or changes (an unquoted ';', ',', '\\' or '"').
    static QStringList describeFile(const QString& file);
    // Sets keys ("section/name") of a settings file, keeping the other keys and every comment as they are; an
    // invalid QVariant removes the key. The file is created readable and writable by its owner only, and an existing
    // one is narrowed to that, since it may hold the password; the system file is readable by the group
    // reportstation too when that group exists (mode 0640), and a file in a folder a group shares is that group's
    // (mode 0660). A value is written only when it reads back unchanged.
    // Throws std::runtime_error with a Chinese message when the file cannot be written.
    static void writeValues(const QString& file, const QList<QPair<QString, QVariant>>& values);
};

// A file made in a folder that a group shares (set-group-ID and writable by the group, as the installed archive's
// folder): it gets the folder's group and mode 0660, so that every member may write it (an archive, its backups).
// Elsewhere it stays as it is. Answers false when it could not be changed.
bool shareWithFolderGroup(const QString& file);

// Whether this user may write the file: it is there and writable, or the nearest folder above it that is there lets
// the missing folders and the file be made.
bool mayWriteFile(const QString& file);

} // namespace rs::store
