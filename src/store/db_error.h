#pragma once

#include <QString>
#include <exception>
#include <string>

namespace rs::store {

// What went wrong, in terms a window can explain to the user.
enum class DbErrorKind {
    FileMissing,  // the database file does not exist
    NotADatabase, // wrong password, or not a database of ours (the two look alike: both are unreadable bytes)
    Locked,       // another program holds the database for a moment (a write or a backup under way)
    ReadOnly,     // the file or its folder refuses writes
    DiskFull,     // no room left to write
    IoError,      // the medium failed to read or write
    NoSuchTable,  // a table the program needs is not in the file
    RowGone,      // the row to change or delete is no longer there
    NoEncryption, // the engine linked in does not encrypt
    EmptyFile,    // the file is there but holds no byte
    Damaged,      // the file is ours but cut short or damaged inside
    Unencrypted,  // an ordinary, unencrypted SQLite database, not ours
    InUse,        // another running program of this system has the database open
    // The file at the database's path is not the file the program opened: deleted, moved away or replaced. The
    // program wrote nothing and reopens the file at the path on its next use. file() names the path.
    FileReplaced,
    // The folder of the database file refuses new files (its rollback journal): file() names the folder.
    FolderNotWritable,
    // The settings file is missing, unreadable or names an unknown engine; detail() is the Chinese message.
    BadSettings,
    // The database server's failures.
    ServerUnreachable, // the server does not answer: not running, or the network is down
    LoginRefused,      // the server refused the login: wrong password or user, no such database, no access
    NoPermission,      // the server refused the statement: the role lacks the right
    ServerNotTrusted,  // the server's certificate could not be checked, or TLS could not be set up
    UnstorableText,    // a text holds the character 0, which the server's texts cannot hold
    Other,
};

class DbError : public std::exception {
public:
    DbError(DbErrorKind kind, QString detail, int code = 0, int extendedCode = 0);
    // An error about a file or folder that the user's message names.
    static DbError about(DbErrorKind kind, const QString& file, QString detail);

    DbErrorKind kind() const { return m_kind; }
    int code() const { return m_code; }
    int extendedCode() const { return m_extendedCode; }
    // The engine's own text, for developers; never contains the password.
    const QString& detail() const { return m_detail; }
    // The file or folder the error is about, where the message names one.
    const QString& file() const { return m_file; }
    // A Chinese sentence for the user that says what happened and what to do.
    QString userMessage() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    DbErrorKind m_kind;
    QString m_detail;
    QString m_file;
    int m_code;
    int m_extendedCode;
    std::string m_what;
};

} // namespace rs::store
