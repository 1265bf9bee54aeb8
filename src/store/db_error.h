#pragma once

#include <QString>
#include <QStringList>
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
    NoSuchTable,  // a table the program needs is not in the file (on a server, args: database, table)
    RowGone,      // the row to change or delete is no longer there
    NoEncryption, // the engine linked in does not encrypt
    EmptyFile,    // the file is there but holds no byte
    // What is at the database's path is not a regular file (a folder, a pipe, a device): file() names the path.
    NotRegularFile,
    Damaged,     // the file is ours but cut short or damaged inside (args: what a check found, in the user's words)
    Unencrypted, // an ordinary, unencrypted SQLite database, not ours
    InUse,       // another running program of this system has the database open
    // The file at the database's path is not the file the program opened: deleted, moved away or replaced. The
    // program wrote nothing and reopens the file at the path on its next use. file() names the path.
    FileReplaced,
    // The folder of the database file refuses new files (its rollback journal): file() names the folder.
    FolderNotWritable,
    // The settings file is missing, unreadable or names an unknown engine; detail() is the Chinese message.
    BadSettings,
    // The database records a version of its tables newer than this program's. args: the database's, the program's
    SchemaTooNew,
    // The server database's tables are of an older version: the owner of the tables upgrades them
    // (reportstation-admin upgrade); the program does not. args: the database's version, the program's
    SchemaNeedsUpgrade,
    // Bringing the tables to the program's version failed, and nothing was changed. args: from, to, the cause (a
    // Chinese sentence)
    UpgradeFailed,
    // The database server's failures. Those of the login carry args() for their message (the user, the database,
    // the setting or file at fault) and serverText(), what PostgreSQL said, which the message shows on a line of
    // its own.
    ServerUnreachable, // the server does not answer: not running, or the network is down
    LoginRefused,      // the server refused the login for a reason of its own. args: user, database
    PasswordWrong,     // the password does not match the user's (or there is no such user). args: user, where from
    // The server asks for a password and none was found. args: user, password file, the file is missing ("1"),
    // the password file's line for this connection
    PasswordMissing,
    NoSuchDatabase, // the database the settings name is not on the server. args: database, user
    // pg_hba.conf holds no line that lets this login in. args: user, database, the workstation's address
    NotInHba,
    NoLocalLine,      // the same over the Unix socket: no local line. args: user, database, socket folder
    TlsRequiredByHba, // the same without encryption (sslmode=disable). args: user, database, address
    SslModeInvalid,   // sslmode is none of libpq's values. args: the value, where it was set
    ServerWithoutTls, // TLS is required but the server does not offer it. args: where the mode comes from
    RootCertMissing,  // the file of the authority that signed the server's certificate is not there. args: file, whose
    RootCertUnreadable, // that file cannot be read or holds no certificate. args: file, the program's user
    ServerNotTrusted,   // the server's certificate is not signed by that authority (or expired). args: the file
    HostNameMismatch,   // the server's certificate is not made out to the host of the settings. args: host
    TlsFailed,          // the encrypted connection broke off while it was set up
    NoDatabaseName,     // the settings name no database
    NoPermission,       // the server refused the statement: the role lacks the right. args: role, the object
    UnstorableText,     // a text holds the character 0, which the server's texts cannot hold
    // The audit trail's head on the server does not name its newest row (or is gone): no change can be recorded,
    // and the owner repairs it with reportstation-admin audit repair-head
    AuditHeadDamaged,
    Other,
};

class DbError : public std::exception {
public:
    DbError(DbErrorKind kind, QString detail, int code = 0, int extendedCode = 0);
    // An error about a file or folder that the user's message names.
    static DbError about(DbErrorKind kind, const QString& file, QString detail);
    // An error whose message names the values in args (see DbErrorKind); serverText is what PostgreSQL said, shown
    // on the message's last line. Without args a message says only what happened, in one sentence.
    static DbError withArgs(DbErrorKind kind, QStringList args, QString serverText = {}, QString detail = {});

    DbErrorKind kind() const { return m_kind; }
    int code() const { return m_code; }
    int extendedCode() const { return m_extendedCode; }
    // The engine's own text, for developers; never contains the password.
    const QString& detail() const { return m_detail; }
    // The file or folder the error is about, where the message names one.
    const QString& file() const { return m_file; }
    const QStringList& args() const { return m_args; }
    // What the server (or libpq) said about a failed login, in its own words; never a password.
    const QString& serverText() const { return m_serverText; }
    // A Chinese sentence for the user that says what happened and what to do.
    QString userMessage() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    // userMessage() without noting its cause for the administrator's log.
    QString wording() const;
    // The message of the server's kinds; empty for the others.
    QString serverMessage() const;

    DbErrorKind m_kind;
    QString m_detail;
    QString m_file;
    QStringList m_args;
    QString m_serverText;
    int m_code;
    int m_extendedCode;
    std::string m_what;
};

} // namespace rs::store
