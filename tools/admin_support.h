#pragma once

// What the admin tool's commands share: the usage mistake, the failure line, the database opened for reading or
// writing, and secrets read from the terminal or standard input.

#include "schema/upgrade.h"
#include "store/connection.h"
#include "store/settings.h"

#include <QString>
#include <QTextStream>
#include <memory>
#include <stdexcept>

namespace rs::admin {

// A mistake in the command line: said with the command's usage, exit status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Throws the usage mistake: the command's usage is said with it, exit status 2.
[[noreturn]] void usageError(const QString& message);

// "错误：" and the message on err; answers the exit status 1.
int fail(QTextStream& err, const QString& message);

// The settings name a database server, not an archive file.
bool onServer(const store::StoreSettings& s);

// The database of the settings as it is: the server's, or the archive file (readOnly: opened for reading only).
std::unique_ptr<store::DbConnection> openExisting(const store::StoreSettings& s, bool readOnly = false);

// Says where and from which version to which the database was upgraded, if it was.
void reportUpgrade(const store::UpgradeOutcome& upgrade, const QString& where, QTextStream& out);

// A database to write into: an older file is upgraded first, as the program does; an older server database must be
// upgraded by its owner, and a newer one is refused.
std::unique_ptr<store::DbConnection> openForWriting(const store::StoreSettings& s, QTextStream& out);

// Reads one line; on a terminal the typed characters are not echoed and `prompt` is shown. A line that is not
// UTF-8 text is refused. Without `what`, no line at all (standard input empty or closed) answers a null string;
// with it, it is refused with `what` named: such a secret could never be typed again.
QString readSecretLine(QTextStream& input, QTextStream& err, const QString& prompt);
QString readSecretLine(QTextStream& input, QTextStream& err, const QString& prompt, const QString& what);

// A new password: not empty, and on a terminal typed twice alike.
QString readNewPassword(QTextStream& input, QTextStream& err);

} // namespace rs::admin
