#include "admin.h"
#include "admin_audit.h"
#include "admin_log.h"
#include "admin_pacs.h"
#include "admin_rekey.h"
#include "admin_search.h"
#include "admin_stats.h"
#include "cases/case_records.h"
#include "users/user_records.h"

#include "archive_key/archive_key.h"
#include "audit/audit_log.h"
#include "backup/file_backup.h"
#include "backup/server_dump.h"
#include "codes/input_code.h"
#include "dicom/dicom_settings.h"
#include "print/report_printer.h"
#include "schema/archive_copy.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "server_admin/grants.h"
#include "setup/archive_setup.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/pg_connection.h"
#include "store/recordset.h"
#include "store/sqlcipher_connection.h"
#include "users/password_digest.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace rs::admin {

using namespace rs::store;

namespace {

// A mistake in the command line: said with the command's usage, exit status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

[[noreturn]] void usageError(const QString& message) {
    throw UsageError(message);
}

bool isTerminal(QTextStream& input) {
    const auto* file = qobject_cast<QFile*>(input.device());
    return file && file->handle() == STDIN_FILENO && isatty(STDIN_FILENO);
}

// Reads one line; on a terminal the typed characters are not echoed. A line that is not UTF-8 text, or no line at
// all (standard input empty or closed), is refused with `what` named: such a secret could never be typed again.
QString readSecretLine(QTextStream& input, QTextStream& err, const QString& prompt, const QString& what);

QString readSecretLine(QTextStream& input, QTextStream& err, const QString& prompt) {
    const bool tty = isTerminal(input);
    termios saved{};
    if (tty) {
        err << prompt;
        err.flush();
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // The bytes as they came, where there are bytes: a text stream would quietly replace what is not UTF-8.
    QString line;
    bool given = true;
    bool text = true;
    if (QIODevice* device = input.device()) {
        QByteArray raw = device->readLine();
        given = !raw.isEmpty();
        if (raw.endsWith('\n'))
            raw.chop(1);
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        line = utf8(raw);
        text = !utf8.hasError();
    } else {
        given = !input.atEnd();
        line = input.readLine();
    }
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << "\n";
    }
    if (line.endsWith(u'\r'))
        line.chop(1);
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

std::unique_ptr<DbConnection> openExisting(const StoreSettings& s, bool readOnly = false) {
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
    std::unique_ptr<DbConnection> db = openExisting(s);
    reportUpgrade(ensureCurrentSchema(*db), s.location(), out);
    return db;
}

// How a database's version stands beside the program's, for check.
QString versionNote(int version) {
    if (version == CurrentSchemaVersion)
        return QStringLiteral("版本 %1").arg(version);
    return QStringLiteral("版本 %1，比本程序的版本 %2 旧，需要升级").arg(version).arg(CurrentSchemaVersion);
}

// The program's tables that a server database already holds.
QStringList tablesPresent(DbConnection& db) {
    QStringList present;
    for (const QString& table : archiveTables() + QStringList{schema::VersionTable})
        if (db.tableExists(table))
            present << table;
    return present;
}

// The trail's length and head hash, to be written down outside the database.
void reportAnchor(const std::optional<AuditAnchor>& anchor, QTextStream& out) {
    if (anchor)
        out << "审计记录：" << anchor->rows << " 条，链头哈希 " << anchor->head << "（记下“" << anchor->text()
            << "”，以后可用 audit verify --expect 核对）\n";
}

int cmdInitOnServer(const StoreSettings& s, bool demo, QTextStream& out, QTextStream& err) {
    PgConnection db(s.server);
    const QStringList present = tablesPresent(db);
    if (!present.isEmpty())
        return fail(err, QStringLiteral("服务器上的数据库已经有本系统的数据表（%1），不会覆盖：%2")
                             .arg(present.join(QStringLiteral("、")), s.server.describe()));
    setup::fillNewArchive(db, demo);
    out << "已在数据库服务器上建立数据表：" << s.server.describe() << (demo ? "（含演示数据）" : "") << "\n";
    return 0;
}

// What the server can say about the archive's soundness: every table there, the case count right, and no id
// counter behind its table's highest id (which would hand out an id twice).
int cmdCheckOnServer(const StoreSettings& s, QTextStream& out, QTextStream& err) {
    PgConnection db(s.server);
    if (tablesPresent(db).isEmpty())
        return fail(err, QStringLiteral("%1 中还没有本系统的数据表（这是一个空的数据库）。请先运行 "
                                        "reportstation-admin init 建立数据表。")
                             .arg(s.server.describe()));
    const QStringList missing = missingTables(db);
    if (!missing.isEmpty())
        return fail(err, QStringLiteral("数据库中缺少数据表“%1”。").arg(missing.join(QStringLiteral("”“"))));
    const int version = checkSchemaVersion(db);
    QStringList problems;
    const qint64 cases = rs::cases::countCaseRows(db);
    if (!db.tableExists(schema::CaseCountTable) || caseCount(db) != cases)
        problems << QStringLiteral("病例数的统计与病例表不符（病例表中有 %1 个病例）。").arg(cases);
    if (const QString head = auditHeadProblem(db); !head.isEmpty())
        problems << head;
    for (const QString& table : archiveTables()) {
        if (!db.tableExists(table))
            continue;
        const qint64 highest = highestId(db, table);
        if (highest > 0 && nextRowId(db, table).value_or(0) <= highest)
            problems << QStringLiteral("数据表“%1”的编号计数落后于已有的编号 %2。").arg(table).arg(highest);
    }
    if (!problems.isEmpty())
        return fail(err, QStringLiteral("数据库检查未通过：\n%1").arg(problems.join(u'\n')));
    out << "数据库完好：" << s.server.describe() << "（" << cases << " 个病例；" << versionNote(version) << "；"
        << db.serverVersion().section(u',', 0, 0) << "）\n";
    if (version < CurrentSchemaVersion)
        out << "请以数据表的所有者运行 reportstation-admin upgrade 升级数据库，然后再运行 grant，工作站才能使用它。\n";
    else
        out << searchIndexNote(db) << "\n";
    return 0;
}

int refuseOnServer(QTextStream& err, const QString& command) {
    return fail(err,
                QStringLiteral("%1 只用于加密数据库文件：程序不会自动备份数据库服务器上的数据库。请安排定期运行 "
                               "reportstation-admin backup 目标文件（例如每天由 cron 运行），服务器上的数据才有备份。")
                    .arg(command));
}

// Gives the workstations' role the rights the program needs on the server, and no more.
int cmdGrant(const StoreSettings& s, const QString& role, QTextStream& out, QTextStream& err) {
    if (role.isEmpty())
        usageError(QStringLiteral("用法：grant 角色（工作站登录数据库服务器所用的角色）"));
    if (!onServer(s))
        return fail(err, QStringLiteral("grant 只用于数据库服务器上的数据库（设置文件中 engine=postgresql）："
                                        "加密数据库文件没有登录的角色。"));
    PgConnection db(s.server);
    const GrantSummary summary = grantWorkstationRights(db, role);
    out << "已给角色“" << role << "”授权：" << s.server.describe() << "，schema “" << summary.schema << "”中本系统的 "
        << summary.tables.size() - summary.readOnly.size() - summary.noRights.size()
        << " 个数据表可以读取、添加、修改和删除记录，编号可以取用；";
    if (!summary.readOnly.isEmpty())
        out << "数据表“" << summary.readOnly.join(QStringLiteral("”“")) << "”只能读取；";
    if (!summary.noRights.isEmpty())
        out << "数据表“" << summary.noRights.join(QStringLiteral("”“")) << "”不能读取也不能改动；";
    if (!summary.functions.isEmpty())
        out << "可以运行函数“" << summary.functions.join(QStringLiteral("”“")) << "”（记录打印、登录等审计事件）；";
    out << "不能建立、改动、删除或清空数据表。\n"
        << "数据表有变动之后（例如升级之后），请再运行一次。\n";
    for (const QString& leftover : summary.leftovers)
        err << "注意：" << leftover << "\n";
    return summary.leftovers.isEmpty() ? 0 : 1;
}

// Moves the archive of the file into the empty server database of the settings.
int cmdCopy(const StoreSettings& s, const QString& to, QTextStream& out, QTextStream& err) {
    if (to != QLatin1String("postgresql"))
        usageError(QStringLiteral("用法：copy --to postgresql"));
    if (!QFileInfo::exists(s.databasePath))
        return fail(err, QStringLiteral("找不到数据库文件：%1").arg(s.databasePath));
    if (InstanceLock::isHeld(s.databasePath))
        return fail(err, QStringLiteral("程序正在使用数据库文件，请先退出程序：%1").arg(s.databasePath));
    // The file's key as the programs find it: the settings read, else (a server's settings, which hold no file key)
    // the settings file that names this file.
    StoreSettings source = s;
    if (s.password == StoreSettings::defaultPassword())
        if (const std::optional<StoreSettings> naming = settingsNamingFile(s.databasePath))
            source = *naming;
    std::unique_ptr<SqlCipherConnection> opened;
    try {
        opened = openArchiveFile(source);
    } catch (const DbError& e) {
        if (e.kind() != DbErrorKind::NotADatabase)
            throw;
        return fail(
            err,
            QStringLiteral("无法打开数据库文件 %1：设置中的密钥不是它的密钥（也可能它不是本系统的数据库）。"
                           "copy 用设置文件 %2 的 [database] password 打开它；没有写时，用程序读取的、"
                           "[database] path 指向这个文件的设置文件中的密钥。请在 %2 的 [database] 中写上"
                           "这个文件的密钥（password = \"…\"），再运行。数据库服务器没有改动。")
                .arg(s.databasePath, s.settingsFile.isEmpty() ? StoreSettings::settingsFilePath() : s.settingsFile));
    }
    SqlCipherConnection& file = *opened;
    // Said before the server is reached; the copy checks it again in its snapshot of the file.
    if (const int version = checkSchemaVersion(file); version != CurrentSchemaVersion)
        return fail(err,
                    QStringLiteral("数据库文件的版本（%1）比本程序（%2）旧，不能直接复制。请先升级数据库文件："
                                   "运行 reportstation-admin --db %3 upgrade（或者用程序打开它一次），然后再复制。")
                        .arg(version)
                        .arg(CurrentSchemaVersion)
                        .arg(s.databasePath));
    PgConnection server(s.server);
    out << "从数据库文件 " << s.databasePath << " 复制到 " << s.server.describe() << "\n";
    out.flush();
    const CopySummary summary = copyArchive(file, server, [&](const QString& table, qint64 rows) {
        out << "  " << table << "：" << rows << " 行\n";
        out.flush();
    });
    for (const QString& table : summary.skipped)
        err << "注意：数据表“" << table << "”不属于本系统的数据，没有复制。\n";
    out << "复制完毕，各表的行数已核对一致。\n"
        << "复制来的数据表属于登录的角色" << (s.server.user.isEmpty() ? QString() : u' ' + s.server.user)
        << "，工作站的角色还没有任何权限：请运行 reportstation-admin grant 工作站的角色，"
           "再把各工作站的设置改为 engine=postgresql。\n";
    return 0;
}

// Where init keeps the key of the archive it makes, and which key that is.
struct InitKey {
    QString key;
    QString settingsFile; // empty: the key is not written into a settings file
    bool fromSettings = false;
};

// init keys a new archive with a key of its own and writes the key into the settings file the programs read, when
// that file leads them to this archive: no --db and no REPORTSTATION_DB pointing elsewhere, and no password in it
// already. Otherwise the settings' password keys it (the built-in one when none is set), as before, unless a key
// comes on standard input.
InitKey chooseInitKey(const StoreSettings& s, bool pathOverridden, bool keyFromStdin, QTextStream& in,
                      QTextStream& err) {
    InitKey chosen;
    const bool ownKeyWritable = !pathOverridden && s.password == StoreSettings::defaultPassword();
    if (keyFromStdin) {
        chosen.key = readSecretLine(in, err, QStringLiteral("新数据库的密钥："));
        if (chosen.key.isEmpty())
            throw std::runtime_error("标准输入没有给出密钥（第一行是空的）。");
        if (chosen.key.trimmed().isEmpty())
            throw std::runtime_error("密钥只有空格，不能用来加密数据库。");
    } else if (ownKeyWritable) {
        chosen.key = newArchiveKey();
    } else {
        chosen.key = s.password;
        chosen.fromSettings = true;
        return chosen;
    }
    if (ownKeyWritable)
        chosen.settingsFile = StoreSettings::settingsFilePath();
    return chosen;
}

int cmdInit(const StoreSettings& s, bool demo, bool pathOverridden, bool keyFromStdin, QTextStream& in,
            QTextStream& out, QTextStream& err) {
    if (onServer(s)) {
        if (keyFromStdin)
            usageError(QStringLiteral("数据库服务器上的数据不用密钥加密，--key-from-stdin 只用于数据库文件。"));
        return cmdInitOnServer(s, demo, out, err);
    }
    if (QFileInfo::exists(s.databasePath))
        return fail(err, QStringLiteral("数据库文件已经存在，不会覆盖：%1").arg(s.databasePath));
    const InitKey key = chooseInitKey(s, pathOverridden, keyFromStdin, in, err);
    // The key goes into the settings before the archive takes its name: a file that no settings can open is
    // never left behind by a failed write.
    QString written;
    if (!key.settingsFile.isEmpty()) {
        try {
            StoreSettings::writeValues(key.settingsFile, {{QStringLiteral("database/password"), key.key}});
            written = key.settingsFile;
        } catch (const std::runtime_error& e) {
            err << "注意：" << QString::fromUtf8(e.what()) << "\n";
        }
    }
    try {
        setup::createArchiveFile(s.databasePath, key.key, demo);
    } catch (...) {
        // No archive, so no key: the settings are as they were (they named no password).
        if (!written.isEmpty())
            StoreSettings::writeValues(written, {{QStringLiteral("database/password"), QVariant()}});
        throw;
    }
    out << "已创建数据库：" << s.databasePath << (demo ? "（含演示数据）" : "") << "\n";
    if (key.fromSettings) {
        if (key.key == StoreSettings::defaultPassword())
            out << "这个数据库用程序内置的密码加密；可以用 reportstation-admin rekey 给它一个自己的密钥。\n";
        return 0;
    }
    if (!keyFromStdin)
        out << "这个数据库的密钥（只显示这一次）：" << key.key << "\n";
    if (!written.isEmpty())
        out << "密钥已写入设置文件：" << written << "\n";
    else
        out << "密钥没有写入设置文件：请把它写进程序读取的设置文件的 [database] password。\n";
    out << "请把密钥抄下来，和备份放在一起妥善保管：丢失了密钥，任何人都无法再读出这个数据库。\n";
    return 0;
}

int cmdUser(const StoreSettings& s, const QStringList& args, QTextStream& in, QTextStream& out, QTextStream& err) {
    if (args[0] != QLatin1String("add") && args[0] != QLatin1String("passwd"))
        usageError(QStringLiteral("用法：user add 用户名 | user passwd 用户名"));
    const bool adding = args[0] == QLatin1String("add");
    const QString name = args[1];
    if (name.isEmpty())
        usageError(QStringLiteral("用户名不能为空。"));
    auto db = openForWriting(s, out);
    std::optional<qint64> existing = users::findUser(*db, name);
    if (adding && existing)
        return fail(err, QStringLiteral("用户名已经存在：%1").arg(name));
    if (!adding && !existing)
        return fail(err, QStringLiteral("没有这个用户：%1").arg(name));
    const QString digest = users::PasswordDigest(readNewPassword(in, err));
    // Looked up again inside the write: the program may have changed the users meanwhile.
    Transaction tx(*db);
    db->lockTable(schema::UsersTable);
    existing = users::findUser(*db, name);
    if (adding && existing)
        return fail(err, QStringLiteral("用户名已经存在：%1").arg(name));
    if (!adding && !existing)
        return fail(err, QStringLiteral("没有这个用户：%1").arg(name));
    // The admin tool has no program user: the trail names the system user who ran it.
    const WriteContext context = WriteContext::atThisWorkstation();
    if (existing)
        users::setPassword(*db, context, *existing, digest);
    else
        users::addUser(*db, context, name, digest);
    tx.commit();
    out << (existing ? "已修改密码：" : "已添加用户：") << name << "\n";
    return 0;
}

int cmdLoginMode(const StoreSettings& s, const QString& mode, QTextStream& out) {
    if (mode != QLatin1String("password") && mode != QLatin1String("direct"))
        usageError(QStringLiteral("用法：login-mode password|direct"));
    const bool password = mode == QLatin1String("password");
    const QString marker = QString::fromLatin1(password ? PasswordLoginMarker : DirectEntryMarker);
    auto db = openForWriting(s, out);
    users::writeLoginMode(*db, WriteContext::atThisWorkstation(), marker);
    out << (password ? "登录方式：使用密码进入系统\n" : "登录方式：用户直接进入系统\n");
    return 0;
}

int cmdCheck(const StoreSettings& s, QTextStream& out, QTextStream& err) {
    if (onServer(s))
        return cmdCheckOnServer(s, out, err);
    std::unique_ptr<SqlCipherConnection> db;
    try {
        db = openArchiveFile(s, OpenOptions{false, true});
    } catch (const DbError& e) {
        if (e.kind() != DbErrorKind::NotADatabase)
            throw;
        // Beside a backup, its key's fingerprint tells a wrong key from a damaged file.
        const QString note = keyNoteFor(s.databasePath, s.password);
        if (note.isEmpty())
            throw;
        return fail(err, QStringLiteral("%1（%2）").arg(note, s.databasePath));
    }
    if (const QStringList damage = db->damageFound(false); !damage.isEmpty())
        return fail(err, QStringLiteral("数据库完整性检查未通过：数据库文件已损坏（%1）：\n  %2\n请用备份恢复："
                                        "reportstation-admin restore 备份文件。")
                             .arg(s.databasePath, damage.join(QStringLiteral("\n  "))));
    const QStringList missing = missingTables(*db);
    if (!missing.isEmpty())
        return fail(err, QStringLiteral("数据库中缺少数据表“%1”。").arg(missing.join(QStringLiteral("”“"))));
    const int version = checkSchemaVersion(*db);
    out << "数据库完好：" << s.databasePath << "（" << versionNote(version) << "）\n";
    if (archiveKey(s) == StoreSettings::defaultPassword())
        out << "这个数据库用程序内置的密码加密；可以用 reportstation-admin rekey 给它一个自己的密钥。\n";
    if (version < CurrentSchemaVersion)
        out << "程序打开它时会先在旁边留一份备份，再自动升级；也可以现在运行 reportstation-admin upgrade。\n";
    else
        out << searchIndexNote(*db) << "\n";
    return 0;
}

// Brings the database to this program's version: the file after a copy of it beside it (with the program's lock:
// the program neither runs on it nor starts meanwhile), the server's tables as their owner.
int cmdUpgrade(const StoreSettings& s, QTextStream& out, QTextStream& err) {
    std::unique_ptr<DbConnection> db;
    if (onServer(s)) {
        db = std::make_unique<PgConnection>(s.server);
    } else {
        OpenOptions options;
        options.instanceLock = true;
        db = openArchiveFile(s, options);
    }
    if (!db->tableExists(schema::CaseTable))
        return fail(err, QStringLiteral("数据库中还没有本系统的数据表，没有可以升级的内容（%1）。请先运行 "
                                        "reportstation-admin init 建立数据表。")
                             .arg(s.location()));
    const UpgradeOutcome upgrade = upgradeDatabase(*db);
    if (!upgrade.upgraded()) {
        out << "数据库已经是本程序的版本 " << upgrade.to << "，不需要升级（" << s.location() << "）\n";
        return 0;
    }
    reportUpgrade(upgrade, s.location(), out);
    if (onServer(s)) {
        const QStringList roles = rolesWithRights(static_cast<PgConnection&>(*db));
        out << "工作站的角色还没有新数据表的权限：请再运行 reportstation-admin grant "
            << (roles.isEmpty() ? QStringLiteral("工作站的角色") : roles.join(QStringLiteral("，再运行 grant ")))
            << "。\n";
    }
    return 0;
}

int cmdPrint(const StoreSettings& s, const QCommandLineParser& options, QTextStream& out, QTextStream& err) {
    bool idOk = false;
    const qint64 id = options.value(QStringLiteral("case")).toLongLong(&idOk);
    const QString paper = options.value(QStringLiteral("paper")).toLower();
    const QString target = options.value(QStringLiteral("out"));
    if (!idOk || (paper != QLatin1String("a4") && paper != QLatin1String("b5")) || target.isEmpty())
        usageError(QStringLiteral("用法：print --case 编号 --paper a4|b5 --out 文件.pdf"));
    auto db = openForWriting(s, out);
    const std::optional<Report> stored = rs::cases::readCase(*db, id);
    if (!stored)
        return fail(err, QStringLiteral("没有编号为 %1 的病例。").arg(id));
    // The clinical doctor is not stored with the case, so it prints empty.
    const auto result = print::printReportToPdf(QFileInfo(target).absoluteFilePath(), rs::cases::printedFields(*stored),
                                                paper == QLatin1String("a4") ? print::Paper::A4 : print::Paper::B5);
    if (!result.ok)
        return fail(err, result.error);
    appendAudit(
        *db, WriteContext::atThisWorkstation(),
        {audit::Print, schema::CaseTable, id, std::nullopt,
         jsonObject({{QStringLiteral("编号"), QString::number(id)},
                     {QStringLiteral("已存储的病例"), QStringLiteral("是")},
                     {QStringLiteral("纸张"), paper.toUpper()},
                     {QStringLiteral("输出"), QStringLiteral("PDF 文件 ") + QFileInfo(target).absoluteFilePath()}})});
    out << "已输出：" << QFileInfo(target).absoluteFilePath() << "（" << result.pages << "页）\n";
    return 0;
}

QString sizeText(qint64 bytes) {
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1)
                                : QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

int cmdBackupOnServer(const StoreSettings& s, const QString& target, bool force, QTextStream& out, QTextStream& err) {
    try {
        const ServerBackupSummary summary = dumpServerDatabase(s.server, target, force);
        out << "已备份到：" << target << "（" << summary.cases << " 个病例，" << sizeText(summary.bytes)
            << "，已检查；pg_dump 自定义格式，只有文件的所有者可以读写）\n";
        reportAnchor(summary.audit, out);
    } catch (const DbError& e) {
        return fail(err, QStringLiteral("备份没有完成：%1（数据库：%2，目标：%3）")
                             .arg(e.userMessage(), s.server.describe(), target));
    } catch (const std::runtime_error& e) {
        return fail(err, QStringLiteral("备份没有完成：%1").arg(QString::fromUtf8(e.what())));
    }
    return 0;
}

int cmdRestoreOnServer(const StoreSettings& s, const QString& source, bool force, QTextStream& out, QTextStream& err) {
    if (force)
        return fail(err, QStringLiteral("在数据库服务器上，restore 只恢复到没有本系统数据表的数据库，不替换已有的数据，"
                                        "不能用 --force。"));
    try {
        const ServerBackupSummary summary = restoreServerDatabase(s.server, source);
        out << "已用备份恢复数据库：" << s.server.describe() << "（" << summary.cases << " 个病例，来自 " << source
            << "）\n"
            << "恢复的数据表属于登录的角色" << (s.server.user.isEmpty() ? QString() : u' ' + s.server.user)
            << "，工作站的角色还没有任何权限：请运行 reportstation-admin grant 工作站的角色。\n";
        if (summary.version < CurrentSchemaVersion)
            out << "恢复的数据库是版本 " << summary.version << "，比本程序的版本 " << CurrentSchemaVersion
                << " 旧：请先运行 reportstation-admin upgrade 升级它，再运行 grant。\n";
    } catch (const DbError& e) {
        return fail(err, QStringLiteral("恢复没有完成：%1（%2）").arg(e.userMessage(), s.server.describe()));
    } catch (const std::runtime_error& e) {
        return fail(err, QStringLiteral("恢复没有完成：%1").arg(QString::fromUtf8(e.what())));
    }
    return 0;
}

int cmdBackup(const StoreSettings& s, const QString& file, bool force, QTextStream& out, QTextStream& err) {
    if (file.isEmpty())
        usageError(QStringLiteral("用法：backup 目标文件 [--force]"));
    const QString target = QFileInfo(file).absoluteFilePath();
    if (QFileInfo::exists(target) && !force)
        return fail(err, QStringLiteral("备份文件已经存在，不会覆盖：%1\n确实要覆盖时，请加上 --force。").arg(target));
    if (const QFileInfo folder(QFileInfo(target).absolutePath()); !folder.isDir() || !folder.isWritable())
        return fail(err, QStringLiteral("备份没有完成：目标文件夹不存在或不可写：%1").arg(folder.filePath()));
    if (onServer(s))
        return cmdBackupOnServer(s, target, force, out, err);
    try {
        const BackupSummary summary = backupDatabase(s.databasePath, archiveKey(s), target, force);
        out << "已备份到：" << target << "（" << summary.cases << " 个病例，" << sizeText(summary.bytes)
            << "，已检查）\n";
        reportAnchor(summary.audit, out);
        writeFingerprintFile(target, summary.keyFingerprint);
        out << "备份需要的密钥的指纹（不是密钥本身）已写在：" << fingerprintFilePath(target) << "\n";
    } catch (const DbError& e) {
        return fail(
            err,
            QStringLiteral("备份没有完成：%1（数据库：%2，目标：%3）").arg(e.userMessage(), s.databasePath, target));
    }
    return 0;
}

int cmdRestore(const StoreSettings& s, const QString& file, bool force, QTextStream& out, QTextStream& err) {
    if (file.isEmpty())
        usageError(QStringLiteral("用法：restore 备份文件 [--force]"));
    const QString source = QFileInfo(file).absoluteFilePath();
    if (!QFileInfo::exists(source))
        return fail(err, QStringLiteral("找不到备份文件：%1").arg(source));
    if (onServer(s))
        return cmdRestoreOnServer(s, source, force, out, err);
    if (const QFileInfo folder(QFileInfo(s.databasePath).absolutePath()); !folder.isDir() || !folder.isWritable())
        return fail(err, QStringLiteral("恢复没有完成：数据库所在的文件夹不存在或不可写：%1").arg(folder.filePath()));
    // The backup is checked before the database is touched.
    try {
        SqlCipherConnection backup(source, s.password, OpenOptions{false, true});
        const QString problems = backup.integrityCheck();
        if (!problems.isEmpty())
            return fail(err, QStringLiteral("备份文件没有通过完整性检查，不能用来恢复：%1\n%2").arg(source, problems));
        const QStringList missing = missingTables(backup);
        if (!missing.isEmpty())
            return fail(err, QStringLiteral("备份文件中缺少数据表“%1”，不能用来恢复：%2")
                                 .arg(missing.join(QStringLiteral("”“")), source));
        checkSchemaVersion(backup);
    } catch (const DbError& e) {
        const QString note = e.kind() == DbErrorKind::NotADatabase ? keyNoteFor(source, s.password) : QString();
        return fail(err, QStringLiteral("备份文件不能用来恢复：%1（备份文件：%2）")
                             .arg(note.isEmpty() ? e.userMessage() : note, source));
    }
    try {
        const BackupSummary summary = restoreDatabase(s, source, force);
        out << "已用备份恢复数据库：" << s.databasePath << "（" << summary.cases << " 个病例，来自 " << source
            << "）\n";
        if (summary.replacedAudit)
            out << "被替换的数据库的审计记录：" << summary.replacedAudit->rows << " 条，链头哈希 "
                << summary.replacedAudit->head << "（已记入恢复后的审计记录）\n";
        reportAnchor(summary.audit, out);
        if (summary.version < CurrentSchemaVersion)
            out << "恢复的数据库是版本 " << summary.version << "，比本程序的版本 " << CurrentSchemaVersion
                << " 旧：程序下次打开它时会先在旁边留一份备份，再自动升级；也可以现在运行 reportstation-admin "
                   "upgrade。\n";
    } catch (const DbError& e) {
        if (e.kind() == DbErrorKind::InUse)
            return fail(
                err, QStringLiteral("%1\n恢复前请先退出程序。数据库没有改动：%2").arg(e.userMessage(), s.databasePath));
        return fail(err, QStringLiteral("恢复没有完成，数据库没有改动：%1（%2）").arg(e.userMessage(), s.databasePath));
    }
    return 0;
}

int cmdBackupKeep(const StoreSettings& s, const QString& value, QTextStream& out, QTextStream& err) {
    // The program makes no daily backups of a server database.
    if (onServer(s))
        return refuseOnServer(err, QStringLiteral("backup-keep"));
    bool ok = false;
    const int days = value.toInt(&ok);
    if (!ok || days < 0 || days > 3650)
        usageError(QStringLiteral("用法：backup-keep 天数（0 到 3650，0 表示关闭自动备份）"));
    const QString file = StoreSettings::settingsFilePath();
    StoreSettings::writeValues(file, {{QStringLiteral("backup/keep"), days}});
    if (days == 0)
        out << "已关闭每日自动备份（设置文件：" << file << "）\n";
    else
        out << "程序每天自动备份一次，保留最近 " << days << " 天的备份（设置文件：" << file << "）\n";
    return 0;
}

// Shows the settings file as the program reads it: each key with its value's length (never a password's value).
int cmdSettings(const StoreSettings& s, const QString& what, QTextStream& out, QTextStream& err) {
    if (what != QLatin1String("check"))
        usageError(QStringLiteral("用法：settings check"));
    const QString file = StoreSettings::settingsFilePath();
    for (const QString& line : StoreSettings::describeFile(file))
        out << line << "\n";
    // Every mistake of [dicom]: with any, the program offers no DICOM feature.
    const dicom::DicomSettings dicomSettings = dicom::DicomSettings::fromFile(file);
    for (const QString& problem : dicomSettings.problems)
        out << "错误：" << problem << "\n";
    if (!s.problem.isEmpty())
        return fail(err, s.problem);
    if (!dicomSettings.problems.isEmpty())
        return fail(err, QStringLiteral("[dicom] 有 %1 处错误（见上）：检查登记和发送报告到 PACS 都不能使用。")
                             .arg(dicomSettings.problems.size()));
    out << (QFileInfo::exists(file) ? "程序可以使用这个设置文件。\n" : "程序用默认的设置。\n");
    return 0;
}

// ---- the command line ----

// How a command uses the settings file.
enum class SettingsUse {
    None,    // it reads no settings
    Needed,  // it works on the database: a mistake in the settings file stops it before anything is opened or made
    Written, // it writes the settings file, and may make the one it is told to write when that is missing
    Shown,   // it shows the settings file, mistakes included
};

// One run of a command: the settings, the options and the arguments after the command's name.
struct Invocation {
    const StoreSettings& settings;
    const QCommandLineParser& options;
    const QStringList& args;
    QTextStream& in;
    QTextStream& out;
    QTextStream& err;
};

// A command of the tool: its name, each of its forms with what it does (one line each in the list of commands; a
// description may go on on further lines), its own options, how many arguments follow its name, its use of the
// settings file, and what runs it. Its handler says a wrong argument with usageError().
struct Command {
    QString name;
    QList<QPair<QString, QString>> forms;
    QList<QCommandLineOption> options = {};
    int minArgs = 0;
    int maxArgs = 0; // -1: any number
    SettingsUse settings = SettingsUse::Needed;
    std::function<int(const Invocation&)> run;
};

int showHelp(const QString& name, QTextStream& out);

int cmdAudit(const Invocation& i) {
    const QString what = i.args[0];
    AuditFilter filter;
    try {
        filter = auditFilter(i.options.value(QStringLiteral("since")), i.options.value(QStringLiteral("until")),
                             i.options.value(QStringLiteral("user")), i.options.value(QStringLiteral("action")));
    } catch (const std::invalid_argument& e) {
        usageError(QString::fromUtf8(e.what()));
    }
    if (what == QLatin1String("list")) {
        auto db = openForWriting(i.settings, i.out);
        return listAudit(*db, filter, i.out);
    }
    if (what == QLatin1String("export")) {
        const QString file = i.options.value(QStringLiteral("out"));
        if (file.isEmpty() || filter.since.isEmpty() || filter.until.isEmpty())
            usageError(QStringLiteral("用法：audit export --since 日期 --until 日期 --out 文件.csv"));
        auto db = openForWriting(i.settings, i.out);
        return exportAudit(*db, filter, file, i.out, i.err);
    }
    if (what == QLatin1String("verify")) {
        auto db = openForWriting(i.settings, i.out);
        try {
            return verifyAudit(*db,
                               i.options.isSet(QStringLiteral("expect"))
                                   ? std::optional<QString>(i.options.value(QStringLiteral("expect")))
                                   : std::nullopt,
                               i.out, i.err);
        } catch (const std::invalid_argument& e) {
            usageError(QString::fromUtf8(e.what()));
        }
    }
    if (what == QLatin1String("repair-head")) {
        auto db = openForWriting(i.settings, i.out);
        return repairAuditHeadCommand(*db, i.out, i.err);
    }
    usageError(QStringLiteral("用法：audit list|export|verify|repair-head"));
}

// Every command of the tool, in the order the help lists them. A new command is one entry here.
const QList<Command>& commands() {
    static const QList<Command> table{
        {.name = QStringLiteral("init"),
         .forms = {{QStringLiteral("init [--demo] [--key-from-stdin]"),
                    QStringLiteral("新建加密数据库（已存在则拒绝），用随机生成的密钥加密并写入设置文件；\n"
                                   "--demo 加入演示数据并设为直接进入")}},
         .options = {QCommandLineOption(QStringLiteral("demo"), QStringLiteral("加入演示数据，并设为直接进入")),
                     QCommandLineOption(QStringLiteral("key-from-stdin"),
                                        QStringLiteral("从标准输入的第一行读取数据库的密钥，不随机生成"))},
         .run =
             [](const Invocation& i) {
                 const bool overridden =
                     i.options.isSet(QStringLiteral("db")) || !qEnvironmentVariableIsEmpty("REPORTSTATION_DB");
                 return cmdInit(i.settings, i.options.isSet(QStringLiteral("demo")), overridden,
                                i.options.isSet(QStringLiteral("key-from-stdin")), i.in, i.out, i.err);
             }},
        {.name = QStringLiteral("user"),
         .forms = {{QStringLiteral("user add 用户名"), QStringLiteral("添加用户，密码从终端或标准输入读取")},
                   {QStringLiteral("user passwd 用户名"), QStringLiteral("修改用户密码，密码从终端或标准输入读取")}},
         .minArgs = 2,
         .maxArgs = 2,
         .run = [](const Invocation& i) { return cmdUser(i.settings, i.args, i.in, i.out, i.err); }},
        {.name = QStringLiteral("login-mode"),
         .forms = {{QStringLiteral("login-mode password|direct"), QStringLiteral("设置登录方式")}},
         .minArgs = 1,
         .maxArgs = 1,
         .run = [](const Invocation& i) { return cmdLoginMode(i.settings, i.args[0], i.out); }},
        {.name = QStringLiteral("code"),
         .forms = {{QStringLiteral("code 文本..."), QStringLiteral("输出每个文本的输入码")}},
         .maxArgs = -1,
         .settings = SettingsUse::None,
         .run =
             [](const Invocation& i) {
                 for (const QString& text : i.args)
                     i.out << codes::MakeInputCode(codes::trimBlanks(text)) << "\n";
                 return 0;
             }},
        {.name = QStringLiteral("digest"),
         .forms = {{QStringLiteral("digest"), QStringLiteral("输出标准输入第一行的密码摘要")}},
         .settings = SettingsUse::None,
         .run =
             [](const Invocation& i) {
                 QString line = i.in.readLine();
                 if (line.endsWith(u'\r'))
                     line.chop(1);
                 i.out << users::PasswordDigest(line) << "\n";
                 return 0;
             }},
        {.name = QStringLiteral("check"),
         .forms = {{QStringLiteral("check"), QStringLiteral("检查数据库的完整性，列出数据库的版本")}},
         .run = [](const Invocation& i) { return cmdCheck(i.settings, i.out, i.err); }},
        {.name = QStringLiteral("upgrade"),
         .forms = {{QStringLiteral("upgrade"),
                    QStringLiteral("把数据库升级到本程序的版本（数据库文件先在旁边留一份升级前的备份；\n"
                                   "服务器上的数据库由数据表的所有者升级）")}},
         .run = [](const Invocation& i) { return cmdUpgrade(i.settings, i.out, i.err); }},
        {.name = QStringLiteral("print"),
         .forms = {{QStringLiteral("print --case 编号 --paper a4|b5 --out 文件.pdf"),
                    QStringLiteral("将已存储的病例按报告格式输出为PDF文件")}},
         .options = {QCommandLineOption(QStringLiteral("case"), QStringLiteral("病例的编号"), QStringLiteral("编号")),
                     QCommandLineOption(QStringLiteral("paper"), QStringLiteral("纸张：a4 或 b5"),
                                        QStringLiteral("a4|b5")),
                     QCommandLineOption(QStringLiteral("out"), QStringLiteral("输出的PDF文件"),
                                        QStringLiteral("文件.pdf"))},
         .run = [](const Invocation& i) { return cmdPrint(i.settings, i.options, i.out, i.err); }},
        {.name = QStringLiteral("backup"),
         .forms = {{QStringLiteral("backup 目标文件 [--force]"),
                    QStringLiteral("备份数据库（加密，密码相同；程序运行时也可备份）")}},
         .options = {QCommandLineOption(QStringLiteral("force"), QStringLiteral("覆盖已有的目标文件"))},
         .minArgs = 1,
         .maxArgs = 1,
         .run =
             [](const Invocation& i) {
                 return cmdBackup(i.settings, i.args[0], i.options.isSet(QStringLiteral("force")), i.out, i.err);
             }},
        {.name = QStringLiteral("restore"),
         .forms = {{QStringLiteral("restore 备份文件 [--force]"),
                    QStringLiteral("用备份替换数据库（先检查备份；数据库已存在时须加 --force）")}},
         .options = {QCommandLineOption(QStringLiteral("force"), QStringLiteral("替换已有的数据库文件"))},
         .minArgs = 1,
         .maxArgs = 1,
         .run =
             [](const Invocation& i) {
                 return cmdRestore(i.settings, i.args[0], i.options.isSet(QStringLiteral("force")), i.out, i.err);
             }},
        {.name = QStringLiteral("rekey"),
         .forms = {{QStringLiteral("rekey [--key-from-stdin]"),
                    QStringLiteral("给数据库文件换一个新密钥（随机生成，或从标准输入读取），并写入设置文件；\n"
                                   "程序须先退出")}},
         .options = {QCommandLineOption(QStringLiteral("key-from-stdin"),
                                        QStringLiteral("从标准输入的第一行读取新密钥，不随机生成"))},
         .run =
             [](const Invocation& i) {
                 QString key;
                 if (i.options.isSet(QStringLiteral("key-from-stdin"))) {
                     key = readSecretLine(i.in, i.err, QStringLiteral("新密钥："));
                     if (key.isEmpty())
                         usageError(QStringLiteral("标准输入没有给出新密钥（第一行是空的）。"));
                     if (key.trimmed().isEmpty())
                         usageError(QStringLiteral("新密钥只有空格，不能用来加密数据库。"));
                 }
                 const bool overridden =
                     i.options.isSet(QStringLiteral("db")) || !qEnvironmentVariableIsEmpty("REPORTSTATION_DB");
                 return rekeyCommand(i.settings, overridden, key, i.out, i.err);
             }},
        {.name = QStringLiteral("backup-keep"),
         .forms = {{QStringLiteral("backup-keep 天数"),
                    QStringLiteral("程序每天自动备份，保留最近几天的备份（0 表示关闭自动备份）")}},
         .minArgs = 1,
         .maxArgs = 1,
         .settings = SettingsUse::Written,
         .run = [](const Invocation& i) { return cmdBackupKeep(i.settings, i.args[0], i.out, i.err); }},
        {.name = QStringLiteral("copy"),
         .forms = {{QStringLiteral("copy --to postgresql"),
                    QStringLiteral("把数据库文件中的全部数据（连同编号）复制到设置文件 [postgresql] 中的空数据库，\n"
                                   "并核对各表的行数")}},
         .options = {QCommandLineOption(QStringLiteral("to"), QStringLiteral("复制到哪里：postgresql"),
                                        QStringLiteral("postgresql"))},
         .run =
             [](const Invocation& i) {
                 return cmdCopy(i.settings, i.options.value(QStringLiteral("to")), i.out, i.err);
             }},
        {.name = QStringLiteral("grant"),
         .forms = {{QStringLiteral("grant 角色"),
                    QStringLiteral("给工作站登录数据库服务器所用的角色本系统所需的最少权限（以数据表的所有者运行；\n"
                                   "数据表有变动之后，例如升级之后，再运行一次）")}},
         .minArgs = 1,
         .maxArgs = 1,
         .run = [](const Invocation& i) { return cmdGrant(i.settings, i.args[0], i.out, i.err); }},
        {.name = QStringLiteral("search"),
         .forms = {{QStringLiteral(
                        "search [词语…] [--in findings|diagnosis|advice|any] [--from 日期] [--to 日期]\n"
                        "       [--modality 类别] [--physician 医师] [--hospital 医院] [--code 编码] [--limit 数量]"),
                    QStringLiteral("查找病例：词语都出现在表现、诊断或建议中，并符合各个条件；\n"
                                   "每行列出编号、姓名、检查日期、报告日期、影像分类和词语所在的上下文")}},
         .options = searchOptions(),
         .maxArgs = -1,
         .run =
             [](const Invocation& i) {
                 auto db = openExisting(i.settings, true);
                 if (const int version = checkSchemaVersion(*db); version != CurrentSchemaVersion)
                     return fail(
                         i.err,
                         QStringLiteral("数据库的版本（%1）比本程序（%2）旧，请先运行 reportstation-admin upgrade。")
                             .arg(version)
                             .arg(CurrentSchemaVersion));
                 QString usage;
                 const int status = runSearch(*db, i.options, i.args, i.out, i.err, usage);
                 if (!usage.isEmpty())
                     usageError(usage);
                 return status;
             }},
        {.name = QStringLiteral("stats"),
         .forms = {{QStringLiteral("stats --from 日期 --to 日期 --by physician|reviewer|modality|body-part|hospital|"
                                   "month|week|day\n"
                                   "      [--then 分组] [--format table|csv|xlsx] [--out 文件]"),
                    QStringLiteral("工作量统计：报告日期在这段时间内的病例按分组计数，附合计、占比和报告周转天数\n"
                                   "（中位数、90%分位、1天内占比）；--then 给出交叉表的列")}},
         .options = statsOptions(),
         .run =
             [](const Invocation& i) {
                 QString usage;
                 const std::optional<StatsRequest> request = statsRequest(i.options, usage);
                 if (!request)
                     usageError(usage);
                 auto db = openExisting(i.settings, true);
                 if (const int version = checkSchemaVersion(*db); version != CurrentSchemaVersion)
                     return fail(
                         i.err,
                         QStringLiteral("数据库的版本（%1）比本程序（%2）旧，请先运行 reportstation-admin upgrade。")
                             .arg(version)
                             .arg(CurrentSchemaVersion));
                 return runStats(*db, *request, i.out, i.err);
             }},
        {.name = QStringLiteral("reindex"),
         .forms = {{QStringLiteral("reindex"), QStringLiteral("重建病例的检索索引（被中断后再运行，从中断处继续）")}},
         .run =
             [](const Invocation& i) {
                 auto db = openForWriting(i.settings, i.out);
                 return runReindex(*db, isatty(STDERR_FILENO) == 1, i.out, i.err);
             }},
        {.name = QStringLiteral("settings"),
         .forms = {{QStringLiteral("settings check"),
                    QStringLiteral("读出设置文件，列出程序读取的每个键和值的长度（密码只列长度）")}},
         .minArgs = 1,
         .maxArgs = 1,
         .settings = SettingsUse::Shown,
         .run = [](const Invocation& i) { return cmdSettings(i.settings, i.args[0], i.out, i.err); }},
        {.name = QStringLiteral("history"),
         .forms = {{QStringLiteral("history --case 编号"),
                    QStringLiteral("列出病例的每一个版本（从早到晚）：时间、用户、工作站、动作和改动的内容")}},
         .options = {QCommandLineOption(QStringLiteral("case"), QStringLiteral("病例的编号"), QStringLiteral("编号"))},
         .run =
             [](const Invocation& i) {
                 bool ok = false;
                 const qint64 id = i.options.value(QStringLiteral("case")).toLongLong(&ok);
                 if (!ok)
                     usageError(QStringLiteral("用法：history --case 编号"));
                 auto db = openForWriting(i.settings, i.out);
                 return showCaseHistory(*db, id, i.out, i.err);
             }},
        {.name = QStringLiteral("audit"),
         .forms = {{QStringLiteral("audit list [--since 日期] [--until 日期] [--user 用户名] [--action 动作]"),
                    QStringLiteral("列出审计记录，一条一行")},
                   {QStringLiteral("audit export --since 日期 --until 日期 --out 文件.csv"),
                    QStringLiteral("把审计记录导出为 CSV 文件（UTF-8，电子表格程序可直接打开）")},
                   {QStringLiteral("audit verify [--expect 记录数:链头哈希]"),
                    QStringLiteral("重新计算审计记录的哈希链，核对没有记录被改动、删除或调换次序")},
                   {QStringLiteral("audit repair-head"),
                    QStringLiteral(
                        "数据库服务器上：让审计链头重新指向最后一条审计记录，并记入审计记录（数据表的所有者）")}},
         .options = {QCommandLineOption(QStringLiteral("since"), QStringLiteral("从这一天起"), QStringLiteral("日期")),
                     QCommandLineOption(QStringLiteral("until"), QStringLiteral("到这一天为止（含）"),
                                        QStringLiteral("日期")),
                     QCommandLineOption(QStringLiteral("user"), QStringLiteral("程序的用户"), QStringLiteral("用户名")),
                     QCommandLineOption(QStringLiteral("action"),
                                        QStringLiteral("动作：") + audit::actions().join(u'|'), QStringLiteral("动作")),
                     QCommandLineOption(QStringLiteral("out"), QStringLiteral("导出的 CSV 文件"),
                                        QStringLiteral("文件.csv")),
                     QCommandLineOption(QStringLiteral("expect"), QStringLiteral("以前记下的 记录数:链头哈希"),
                                        QStringLiteral("记录数:哈希"))},
         .minArgs = 1,
         .maxArgs = 1,
         .run = [](const Invocation& i) { return cmdAudit(i); }},
        {.name = QStringLiteral("case"),
         .forms = {{QStringLiteral("case restore 编号 [--reason 原因]"),
                    QStringLiteral("恢复一个已删除的病例（编号不变），并把原因记入审计记录")}},
         .options = {QCommandLineOption(QStringLiteral("reason"), QStringLiteral("恢复的原因"),
                                        QStringLiteral("原因"))},
         .minArgs = 2,
         .maxArgs = 2,
         .run =
             [](const Invocation& i) {
                 bool ok = false;
                 const qint64 id = i.args[1].toLongLong(&ok);
                 if (i.args[0] != QLatin1String("restore") || !ok)
                     usageError(QStringLiteral("用法：case restore 编号 [--reason 原因]"));
                 auto db = openForWriting(i.settings, i.out);
                 return restoreDeletedCase(*db, id, i.options.value(QStringLiteral("reason")), i.out, i.err);
             }},
        {.name = QStringLiteral("pacs"),
         .forms = {{QStringLiteral("pacs send --case 编号"),
                    QStringLiteral("把病例的报告（PDF）发送到设置文件 [dicom] 中的 PACS；发不出去时留在发送队列中")},
                   {QStringLiteral("pacs outbox [--all]"),
                    QStringLiteral("列出等待发送到 PACS 的报告和原因（--all 连同已发送的）")}},
         .options = {QCommandLineOption(QStringLiteral("case"), QStringLiteral("病例的编号"), QStringLiteral("编号")),
                     QCommandLineOption(QStringLiteral("all"), QStringLiteral("连同已发送的报告"))},
         .minArgs = 1,
         .maxArgs = 1,
         .run =
             [](const Invocation& i) {
                 const QString action = i.args[0];
                 if (action == QLatin1String("send")) {
                     bool ok = false;
                     const qint64 id = i.options.value(QStringLiteral("case")).toLongLong(&ok);
                     if (!ok || id <= 0)
                         usageError(QStringLiteral("用法：pacs send --case 编号"));
                     auto db = openForWriting(i.settings, i.out);
                     return pacsSend(*db, id, i.out, i.err);
                 }
                 if (action != QLatin1String("outbox"))
                     usageError(QStringLiteral("用法：pacs send --case 编号，或 pacs outbox [--all]"));
                 auto db = openExisting(i.settings, true);
                 checkSchemaVersion(*db);
                 return pacsOutbox(*db, i.options.isSet(QStringLiteral("all")), i.out, i.err);
             }},
        {.name = QStringLiteral("log"),
         .forms = {{QStringLiteral("log [--since 日期]"),
                    QStringLiteral("列出管理员日志：故障（数据库、打印、服务器、DICOM）和程序的启动、退出；\n"
                                   "不加 --since 时列出最近 100 条")}},
         .options = {QCommandLineOption(QStringLiteral("since"), QStringLiteral("从这一天（或这一时刻）起"),
                                        QStringLiteral("日期"))},
         .settings = SettingsUse::None,
         .run =
             [](const Invocation& i) {
                 QString usage;
                 std::optional<QString> since;
                 if (i.options.isSet(QStringLiteral("since")))
                     since = i.options.value(QStringLiteral("since"));
                 const int status = showAdminLog(since, i.out, i.err, usage);
                 if (!usage.isEmpty())
                     usageError(usage);
                 return status;
             }},
        {.name = QStringLiteral("help"),
         .forms = {{QStringLiteral("help [命令]"),
                    QStringLiteral("列出全部命令，或者说明一个命令的用法（同 --help）")}},
         .maxArgs = 1,
         .settings = SettingsUse::None,
         .run = [](const Invocation& i) { return showHelp(i.args.value(0), i.out); }},
    };
    return table;
}

const Command* findCommand(const QString& name) {
    for (const Command& command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

QList<QCommandLineOption> globalOptions() {
    return {QCommandLineOption(QStringLiteral("db"), QStringLiteral("使用这个加密数据库文件，而不是设置文件中的数据库"),
                               QStringLiteral("路径")),
            QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示帮助")),
            QCommandLineOption(QStringLiteral("version"), QStringLiteral("显示程序的名称和版本"))};
}

// The columns a terminal gives text: two for a Chinese character.
int displayWidth(const QString& text) {
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x2e80 ? 2 : 1;
    return width;
}

// "  what          description", the description's further lines under its first.
QString listLine(const QString& what, const QString& description) {
    constexpr int column = 29;
    const QString indent(column, u' ');
    QString line = QStringLiteral("  ") + what;
    const int width = displayWidth(line);
    line += width < column ? QString(column - width, u' ') : u'\n' + indent;
    line += QString(description).replace(u'\n', u'\n' + indent);
    return line + u'\n';
}

QString optionLine(const QCommandLineOption& option) {
    QStringList names;
    for (const QString& name : option.names())
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString what = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        what += u' ' + option.valueName();
    return listLine(what, option.description());
}

const char* const EngineNotes =
    "设置文件中 engine=postgresql 时，init、user、login-mode、check、print、upgrade "
    "作用于数据库服务器上的数据库；\n"
    "backup 用服务器的 pg_dump 写出备份（自定义格式，只有文件的所有者可以读写），restore 用 pg_restore\n"
    "把备份恢复到没有本系统数据表的数据库。服务器上的数据不会自动备份：请安排定期运行 backup。\n"
    "密码从不在命令行上给出：user 从终端或标准输入读取，数据库的密码在设置文件中。\n";

QString toolUsage() {
    QString text = QStringLiteral("用法：reportstation-admin [--db 路径] 命令 [参数]\n"
                                  "      reportstation-admin 命令 --help\n"
                                  "命令：\n");
    for (const Command& command : commands())
        for (const auto& [form, description] : command.forms)
            text += listLine(form, description);
    text += QStringLiteral("选项：\n");
    for (const QCommandLineOption& option : globalOptions())
        text += optionLine(option);
    return text + QString::fromUtf8(EngineNotes);
}

QString commandUsage(const Command& command) {
    QString text;
    for (const auto& [form, description] : command.forms)
        text += (text.isEmpty() ? QStringLiteral("用法：") : QStringLiteral("      ")) +
                QStringLiteral("reportstation-admin [--db 路径] ") + form + u'\n';
    for (const auto& [form, description] : command.forms)
        text += command.forms.size() == 1 ? QStringLiteral("  ") + QString(description).remove(u'\n') + u'\n'
                                          : listLine(form, description);
    if (!command.options.isEmpty()) {
        text += QStringLiteral("选项：\n");
        for (const QCommandLineOption& option : command.options)
            text += optionLine(option);
    }
    return text;
}

int showHelp(const QString& name, QTextStream& out) {
    if (name.isEmpty()) {
        out << toolUsage();
        return 0;
    }
    const Command* command = findCommand(name);
    if (!command)
        usageError(QStringLiteral("未知命令：%1").arg(name));
    out << commandUsage(*command);
    return 0;
}

// The command's name: the first argument that is neither an option nor the value of --db.
QString commandName(const QStringList& arguments) {
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--"))
            return arguments.value(i + 1);
        if (a == QLatin1String("--db"))
            ++i;
        else if (!a.startsWith(u'-') || a == QLatin1String("-"))
            return a;
    }
    return {};
}

// The parser's complaint, in Chinese.
QString parseError(const QCommandLineParser& parser) {
    QStringList unknown;
    for (const QString& name : parser.unknownOptionNames())
        unknown << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    if (!unknown.isEmpty())
        return QStringLiteral("未知的选项：%1").arg(unknown.join(QStringLiteral("、")));
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.+)'\\.$"));
    if (const auto m = missing.match(parser.errorText()); m.hasMatch())
        return m.captured(1) == QLatin1String("--db") ? QStringLiteral("--db 后面需要数据库文件的路径。")
                                                      : QStringLiteral("%1 后面需要一个值。").arg(m.captured(1));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.+)'\\.$"));
    if (const auto m = unexpected.match(parser.errorText()); m.hasMatch())
        return QStringLiteral("%1 后面不能有值。").arg(m.captured(1));
    return QStringLiteral("命令行有误：%1").arg(parser.errorText());
}

// Text for a manual page: roff's escape character, its hyphens, and a line that would begin with a request.
QString roffText(QString text) {
    text.replace(u'\\', QStringLiteral("\\e")).replace(u'-', QStringLiteral("\\-"));
    if (text.startsWith(u'.') || text.startsWith(u'\''))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

// One line of the command table for a manual page: a form's lines, or a description's, joined.
QString oneLine(const QString& text, const char* joint) {
    QStringList parts = text.split(u'\n');
    for (QString& part : parts)
        part = part.trimmed();
    return parts.join(QLatin1String(joint));
}

// The commands of reportstation-admin(1), from the same table as --help: each form with its description, then the
// command's own options.
QString manualCommands() {
    QString text;
    for (const Command& command : commands()) {
        for (const auto& [form, description] : command.forms)
            text += QStringLiteral(".TP\n.B %1\n%2\n")
                        .arg(roffText(oneLine(form, " ")), roffText(oneLine(description, "")));
        if (command.options.isEmpty())
            continue;
        text += QStringLiteral(".RS\n");
        for (const QCommandLineOption& option : command.options) {
            QString names = QStringLiteral("\\-\\-") + roffText(option.names().constLast());
            if (!option.valueName().isEmpty())
                names += QStringLiteral(" \\fI%1\\fP").arg(roffText(option.valueName()));
            text += QStringLiteral(".TP\n.B %1\n%2\n").arg(names, roffText(oneLine(option.description(), "")));
        }
        text += QStringLiteral(".RE\n");
    }
    return text;
}

int usageFailure(QTextStream& err, const QString& message, const Command* command) {
    err << "错误：" << message << "\n" << (command ? commandUsage(*command) : toolUsage());
    return 2;
}

} // namespace

int runAdmin(const QStringList& arguments, QTextStream& input, QTextStream& out, QTextStream& err) {
    // For the build: the commands of the manual page, from the table --help lists (not itself listed).
    if (arguments == QStringList{QStringLiteral("--man")}) {
        out << manualCommands();
        return 0;
    }
    const QString name = commandName(arguments);
    const Command* command = name.isEmpty() ? nullptr : findCommand(name);
    if (!name.isEmpty() && !command)
        return usageFailure(err, QStringLiteral("未知命令：%1").arg(name), nullptr);
    QCommandLineParser parser;
    parser.addOptions(globalOptions());
    if (command)
        parser.addOptions(command->options);
    if (!parser.parse(QStringList{QStringLiteral("reportstation-admin")} + arguments))
        return usageFailure(err, parseError(parser), command);
    if (parser.isSet(QStringLiteral("version"))) {
        out << "reportstation-admin " << RS_VERSION << "\n";
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << (command ? commandUsage(*command) : toolUsage());
        return 0;
    }
    if (!command) {
        err << toolUsage();
        return 2;
    }
    QStringList args = parser.positionalArguments();
    args.removeFirst(); // the command's name
    if (args.size() < command->minArgs)
        return usageFailure(err, QStringLiteral("%1 缺少参数。").arg(command->name), command);
    if (command->maxArgs >= 0 && args.size() > command->maxArgs)
        return usageFailure(err, QStringLiteral("多余的参数：%1").arg(args.mid(command->maxArgs).join(u' ')), command);

    StoreSettings settings = StoreSettings::load();
    if (parser.isSet(QStringLiteral("db"))) {
        settings.databasePath = QFileInfo(parser.value(QStringLiteral("db"))).absoluteFilePath();
        settings.engine = Engine::SqlCipher; // a file named on the command line
    }
    // A mistake in the settings file is reported, and nothing is opened, made or written.
    if (command->settings != SettingsUse::None && !settings.warning.isEmpty())
        err << settings.warning << "\n";
    if ((command->settings == SettingsUse::Needed ||
         (command->settings == SettingsUse::Written && !settings.settingsFileMissing)) &&
        !settings.problem.isEmpty())
        return fail(err, settings.problem);
    try {
        // Copies left by a restore or rekey that was killed half-way take as much room as the database.
        if (command->settings == SettingsUse::Needed && settings.engine == Engine::SqlCipher)
            for (const QString& line : removeInterruptedCopies(settings.databasePath))
                err << "注意：" << line << "\n";
        return command->run({settings, parser, args, input, out, err});
    } catch (const UsageError& e) {
        return usageFailure(err, QString::fromUtf8(e.what()), command);
    } catch (const DbError& e) {
        return fail(err, e.userMessage() + QStringLiteral("（%1）").arg(settings.location()));
    } catch (const std::exception& e) {
        return fail(err, QString::fromUtf8(e.what()));
    }
}

} // namespace rs::admin
