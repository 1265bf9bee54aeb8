/*
 * Helpers shared by the admin commands: usage mistakes thrown as UsageError, the one-line failure
 * report, opening the database the settings name, and reading secrets. readSecretLine turns echo
 * off only when the stream reads a terminal on standard input, and it restores echo before
 * anything can throw. It reads raw bytes, so input that is not UTF-8 is refused rather than
 * altered. readNewPassword builds on it, and openForWriting builds on openExisting by running
 * ensureCurrentSchema and reporting any upgrade.
 */
#include "admin_support.h"

#include "archive_key/archive_key.h"
#include "schema/upgrade.h"
#include "store/pg_connection.h"

#include <QFile>
#include <QStringDecoder>
#include <termios.h>
#include <unistd.h>

namespace rs::admin {

using namespace rs::store;

namespace {

// True only when the stream's device is a QFile on descriptor STDIN_FILENO and that descriptor is
// a terminal. A stream over a string or another file answers false, so no prompt is shown and echo
// is left alone.
bool isTerminal(QTextStream& input) {
    const auto* file = qobject_cast<QFile*>(input.device());
    return file && file->handle() == STDIN_FILENO && isatty(STDIN_FILENO);
}

} // namespace

void usageError(const QString& message) {
    throw UsageError(message);
}

QString readSecretLine(QTextStream& input, QTextStream& err, const QString& prompt) {
    const bool tty = isTerminal(input);
    termios saved{};
    if (tty) {
        err << prompt;
        err.flush();
        // The old settings are kept so that echo is restored after the line, whatever was read.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // The bytes as they came, where there are bytes: a text stream would quietly replace what is not UTF-8.
    QString line;
    // given tells an empty line ("\n", given) from the end of input (no bytes, not given). text
    // records whether decoding met an error.
    bool given = true;
    bool text = true;
    if (QIODevice* device = input.device()) {
        QByteArray raw = device->readLine();
        given = !raw.isEmpty();
        // Only the trailing newline is removed here; a carriage return before it is removed after
        // decoding.
        if (raw.endsWith('\n'))
            raw.chop(1);
        // Stateless decoding treats each line on its own, so an error belongs to this line.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        line = utf8(raw);
        text = !utf8.hasError();
    } else {
        given = !input.atEnd();
        line = input.readLine();
    }
    // Echo is restored, and the unechoed newline is written to err, before any throw below.
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << "\n";
    }
    if (line.endsWith(u'\r'))
        line.chop(1);
    // A null string marks no input at all, kept apart from an empty line. The overload with `what`
    // refuses the null.
    if (!given)
        line = QString();
    if (!text)
        throw std::runtime_error("输入的不是有效的 UTF-8 文本（可能是别的字符编码），没有采用。请用 UTF-8 输入。");
    return line;
}

QString readSecretLine(QTextStream& input, QTextStream& err, const QString& prompt, const QString& what) {
    const QString line = readSecretLine(input, err, prompt);
    if (line.isNull())
        throw std::runtime_error(QStringLiteral("标准输入没有给出%1。").arg(what).toStdString());
    return line;
}

QString readNewPassword(QTextStream& input, QTextStream& err) {
    const bool tty = isTerminal(input);
    const QString first = readSecretLine(input, err, QStringLiteral("密码："), QStringLiteral("密码"));
    if (first.isEmpty())
        throw std::runtime_error("密码不能为空。");
    // The second entry is asked for only on a terminal; piped input gives the password once.
    if (tty) {
        const QString again = readSecretLine(input, err, QStringLiteral("再输一次："), QStringLiteral("密码"));
        if (again != first)
            throw std::runtime_error("两次输入的密码不相同。");
    }
    return first;
}

bool onServer(const StoreSettings& s) {
    return s.engine == Engine::PostgreSql;
}

// readOnly matters only for the archive file; the server connection is opened the same way either
// way.
std::unique_ptr<DbConnection> openExisting(const StoreSettings& s, bool readOnly) {
    if (onServer(s))
        return std::make_unique<PgConnection>(s.server);
    return openArchiveFile(s, OpenOptions{false, readOnly});
}

int fail(QTextStream& err, const QString& message) {
    err << "错误：" << message << "\n";
    return 1;
}

void reportUpgrade(const UpgradeOutcome& upgrade, const QString& where, QTextStream& out) {
    if (!upgrade.upgraded())
        return;
    out << "数据库已从版本 " << upgrade.from << " 升级到版本 " << upgrade.to << "（" << where << "）\n";
    if (!upgrade.backup.isEmpty())
        out << "升级前的数据库文件已备份为：" << upgrade.backup << "\n";
}

// A database to write into: an older file is upgraded first, as the program does; an older server database must be
// upgraded by its owner, and a newer one is refused.
std::unique_ptr<DbConnection> openForWriting(const StoreSettings& s, QTextStream& out) {
    // openExisting is called with readOnly false, so an older file can be upgraded in place.
    std::unique_ptr<DbConnection> db = openExisting(s);
    reportUpgrade(ensureCurrentSchema(*db), s.location(), out);
    return db;
}

} // namespace rs::admin
