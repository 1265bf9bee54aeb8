/*
 * Turns a database error into a log entry by way of its kind alone: causeOf gives each DbErrorKind
 * a log category (Database or Server) and a fixed name spelled like the enumerator, and noteForLog
 * hands that pair, with the window's wording, to adminlog::noteCause.
 */
#include "store/db_error_log.h"

#include "common/admin_log.h"

namespace rs::store {

namespace {

// The pair the log files a cause under: the category it counts toward and a fixed name, so the
// entry never depends on text built at run time.
struct Cause {
    adminlog::Kind kind;
    adminlog::FixedText name;
};

using adminlog::Kind;

// Gives each listed kind its own name, spelled exactly as the enumerator, and picks the category
// case by case: file, lock and disk kinds go under Database, while login, TLS, certificate and
// server-side kinds go under Server. For example, DbErrorKind::PasswordWrong gives {Server,
// "PasswordWrong"} and DbErrorKind::Locked gives {Database, "Locked"}.
Cause causeOf(DbErrorKind kind) {
    switch (kind) {
    case DbErrorKind::FileMissing:
        return {Kind::Database, "FileMissing"};
    case DbErrorKind::NotADatabase:
        return {Kind::Database, "NotADatabase"};
    case DbErrorKind::Locked:
        return {Kind::Database, "Locked"};
    case DbErrorKind::ReadOnly:
        return {Kind::Database, "ReadOnly"};
    case DbErrorKind::DiskFull:
        return {Kind::Database, "DiskFull"};
    case DbErrorKind::IoError:
        return {Kind::Database, "IoError"};
    case DbErrorKind::NoSuchTable:
        return {Kind::Database, "NoSuchTable"};
    case DbErrorKind::RowGone:
        return {Kind::Database, "RowGone"};
    case DbErrorKind::NoEncryption:
        return {Kind::Database, "NoEncryption"};
    case DbErrorKind::EmptyFile:
        return {Kind::Database, "EmptyFile"};
    case DbErrorKind::NotRegularFile:
        return {Kind::Database, "NotRegularFile"};
    case DbErrorKind::Damaged:
        return {Kind::Database, "Damaged"};
    case DbErrorKind::Unencrypted:
        return {Kind::Database, "Unencrypted"};
    case DbErrorKind::InUse:
        return {Kind::Database, "InUse"};
    case DbErrorKind::FileReplaced:
        return {Kind::Database, "FileReplaced"};
    case DbErrorKind::FolderNotWritable:
        return {Kind::Database, "FolderNotWritable"};
    case DbErrorKind::BadSettings:
        return {Kind::Database, "BadSettings"};
    case DbErrorKind::SchemaTooNew:
        return {Kind::Database, "SchemaTooNew"};
    // This is the only schema kind filed under Server; SchemaTooNew and UpgradeFailed, either side
    // of it, go under Database.
    case DbErrorKind::SchemaNeedsUpgrade:
        return {Kind::Server, "SchemaNeedsUpgrade"};
    case DbErrorKind::UpgradeFailed:
        return {Kind::Database, "UpgradeFailed"};
    case DbErrorKind::ServerUnreachable:
        return {Kind::Server, "ServerUnreachable"};
    case DbErrorKind::LoginRefused:
        return {Kind::Server, "LoginRefused"};
    case DbErrorKind::PasswordWrong:
        return {Kind::Server, "PasswordWrong"};
    case DbErrorKind::PasswordMissing:
        return {Kind::Server, "PasswordMissing"};
    case DbErrorKind::NoSuchDatabase:
        return {Kind::Server, "NoSuchDatabase"};
    case DbErrorKind::NotInHba:
        return {Kind::Server, "NotInHba"};
    case DbErrorKind::NoLocalLine:
        return {Kind::Server, "NoLocalLine"};
    case DbErrorKind::TlsRequiredByHba:
        return {Kind::Server, "TlsRequiredByHba"};
    case DbErrorKind::SslModeInvalid:
        return {Kind::Server, "SslModeInvalid"};
    case DbErrorKind::ServerWithoutTls:
        return {Kind::Server, "ServerWithoutTls"};
    case DbErrorKind::RootCertMissing:
        return {Kind::Server, "RootCertMissing"};
    case DbErrorKind::RootCertUnreadable:
        return {Kind::Server, "RootCertUnreadable"};
    case DbErrorKind::ServerNotTrusted:
        return {Kind::Server, "ServerNotTrusted"};
    case DbErrorKind::HostNameMismatch:
        return {Kind::Server, "HostNameMismatch"};
    case DbErrorKind::TlsFailed:
        return {Kind::Server, "TlsFailed"};
    case DbErrorKind::NoDatabaseName:
        return {Kind::Server, "NoDatabaseName"};
    case DbErrorKind::NoPermission:
        return {Kind::Server, "NoPermission"};
    case DbErrorKind::UnstorableText:
        return {Kind::Server, "UnstorableText"};
    case DbErrorKind::AuditHeadDamaged:
        return {Kind::Server, "AuditHeadDamaged"};
    case DbErrorKind::Other:
        return {Kind::Database, "Other"};
    }
    // Reached only by a value outside the enumerators listed above, such as one cast from an
    // integer; it is logged the same way as DbErrorKind::Other.
    return {Kind::Database, "Other"};
}

} // namespace

void noteForLog(const DbError& error, const QString& wording) {
    // The cause is looked up from error.kind() only; nothing else of the error reaches the log.
    const Cause cause = causeOf(error.kind());
    // The wording goes on exactly as the window shows it.
    adminlog::noteCause(cause.kind, cause.name, wording);
}

} // namespace rs::store
