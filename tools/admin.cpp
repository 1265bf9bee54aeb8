#include "admin.h"
#include "case_records.h"
#include "user_records.h"

#include "archive_copy.h"
#include "database.h"
#include "db_error.h"
#include "demo_data.h"
#include "input_code.h"
#include "password_digest.h"
#include "pg_admin.h"
#include "pg_connection.h"
#include "recordset.h"
#include "report_printer.h"
#include "schema.h"
#include "schema_upgrade.h"
#include "sqlcipher_connection.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace rs::admin {

using namespace rs::store;

namespace {

const char* const Usage = R"(用法：reportstation-admin [--db 路径] 命令
命令：
  init [--demo]              新建加密数据库（已存在则拒绝）；--demo 加入演示数据并设为直接进入
  user add 用户名            添加用户，密码从终端或标准输入读取
  user passwd 用户名         修改用户密码，密码从终端或标准输入读取
  login-mode password|direct 设置登录方式
  code 文本...               输出每个文本的输入码
  digest                     输出标准输入第一行的密码摘要
  check                      检查数据库的完整性，列出数据库的版本
  upgrade                    把数据库升级到本程序的版本（数据库文件先在旁边留一份升级前的备份；
                             服务器上的数据库由数据表的所有者升级）
  print --case 编号 --paper a4|b5 --out 文件.pdf
                             将已存储的病例按报告格式输出为PDF文件
  backup 目标文件 [--force]   备份数据库（加密，密码相同；程序运行时也可备份）
  restore 备份文件 [--force]  用备份替换数据库（先检查备份；数据库已存在时须加 --force）
  backup-keep 天数           程序每天自动备份，保留最近几天的备份（0 表示关闭自动备份）
  copy --to postgresql       把数据库文件中的全部数据（连同编号）复制到设置文件 [postgresql] 中的空数据库，
                             并核对各表的行数
  grant 角色                 给工作站登录数据库服务器所用的角色本系统所需的最少权限（以数据表的所有者运行；
                             数据表有变动之后，例如升级之后，再运行一次）
  settings check             读出设置文件，列出程序读取的每个键和值的长度（密码只列长度）
设置文件中 engine=postgresql 时，init、user、login-mode、check、print、upgrade 作用于数据库服务器上的数据库；
backup 用服务器的 pg_dump 写出备份（自定义格式，只有文件的所有者可以读写），restore 用 pg_restore
把备份恢复到没有本系统数据表的数据库。服务器上的数据不会自动备份：请安排定期运行 backup。
)";

bool isTerminal(QTextStream& input) {
    const auto* file = qobject_cast<QFile*>(input.device());
    return file && file->handle() == STDIN_FILENO && isatty(STDIN_FILENO);
}

// Reads one line; on a terminal the typed characters are not echoed.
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
    QString line = input.readLine();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << "\n";
    }
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

QString readNewPassword(QTextStream& input, QTextStream& err) {
    const bool tty = isTerminal(input);
    const QString first = readSecretLine(input, err, QStringLiteral("密码："));
    if (tty) {
        const QString again = readSecretLine(input, err, QStringLiteral("再输一次："));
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
    return std::make_unique<SqlCipherConnection>(s.databasePath, s.password, OpenOptions{false, readOnly});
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

int cmdInitOnServer(const StoreSettings& s, bool demo, QTextStream& out, QTextStream& err) {
    PgConnection db(s.server);
    const QStringList present = tablesPresent(db);
    if (!present.isEmpty())
        return fail(err, QStringLiteral("服务器上的数据库已经有本系统的数据表（%1），不会覆盖：%2")
                             .arg(present.join(QStringLiteral("、")), s.server.describe()));
    createSchema(db);
    if (demo) {
        addDemoData(db);
        users::writeLoginMode(db, QString::fromLatin1(DirectEntryMarker));
    }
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
    if (!db.tableExists(QStringLiteral("病例统计")) || caseCount(db) != cases)
        problems << QStringLiteral("病例数的统计与病例表不符（病例表中有 %1 个病例）。").arg(cases);
    for (const QString& table : archiveTables()) {
        if (!db.tableExists(table))
            continue;
        const qint64 highest = highestId(db, table);
        if (highest > 0 && db.nextId(table).value_or(0) <= highest)
            problems << QStringLiteral("数据表“%1”的编号计数落后于已有的编号 %2。").arg(table).arg(highest);
    }
    if (!problems.isEmpty())
        return fail(err, QStringLiteral("数据库检查未通过：\n%1").arg(problems.join(u'\n')));
    out << "数据库完好：" << s.server.describe() << "（" << cases << " 个病例；" << versionNote(version) << "；"
        << db.serverVersion().section(u',', 0, 0) << "）\n";
    if (version < CurrentSchemaVersion)
        out << "请以数据表的所有者运行 reportstation-admin upgrade 升级数据库，然后再运行 grant，工作站才能使用它。\n";
    return 0;
}

int refuseOnServer(QTextStream& err, const QString& command) {
    return fail(err,
                QStringLiteral("%1 只用于加密数据库文件：程序不会自动备份数据库服务器上的数据库。请安排定期运行 "
                               "reportstation-admin backup 目标文件（例如每天由 cron 运行），服务器上的数据才有备份。")
                    .arg(command));
}

// Gives the workstations' role the rights the program needs on the server, and no more.
int cmdGrant(const StoreSettings& s, const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args.size() != 1 || args[0].isEmpty())
        return fail(err, QStringLiteral("用法：grant 角色（工作站登录数据库服务器所用的角色）"));
    if (!onServer(s))
        return fail(err, QStringLiteral("grant 只用于数据库服务器上的数据库（设置文件中 engine=postgresql）："
                                        "加密数据库文件没有登录的角色。"));
    const QString role = args[0];
    PgConnection db(s.server);
    const GrantSummary summary = grantWorkstationRights(db, role);
    out << "已给角色“" << role << "”授权：" << s.server.describe() << "，schema “" << summary.schema << "”中本系统的 "
        << summary.tables.size() - summary.readOnly.size() << " 个数据表可以读取、添加、修改和删除记录，编号可以取用；";
    if (!summary.readOnly.isEmpty())
        out << "数据表“" << summary.readOnly.join(QStringLiteral("”“")) << "”只能读取；";
    out << "不能建立、改动、删除或清空数据表。\n"
        << "数据表有变动之后（例如升级之后），请再运行一次。\n";
    for (const QString& leftover : summary.leftovers)
        err << "注意：" << leftover << "\n";
    return summary.leftovers.isEmpty() ? 0 : 1;
}

// Moves the archive of the file into the empty server database of the settings.
int cmdCopy(const StoreSettings& s, const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args != QStringList{QStringLiteral("--to"), QStringLiteral("postgresql")})
        return fail(err, QStringLiteral("用法：copy --to postgresql"));
    if (!QFileInfo::exists(s.databasePath))
        return fail(err, QStringLiteral("找不到数据库文件：%1").arg(s.databasePath));
    if (InstanceLock::isHeld(s.databasePath))
        return fail(err, QStringLiteral("程序正在使用数据库文件，请先退出程序：%1").arg(s.databasePath));
    SqlCipherConnection file(s.databasePath, s.password);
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
    out << "复制完毕，各表的行数已核对一致。请把各工作站的设置改为 engine=postgresql。\n";
    return 0;
}

// Moves a finished file to a name that must still be free; the name is never half made.
void publishNewFile(const QString& from, const QString& to) {
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    int rc = ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = ::link(a.constData(), b.constData());
        if (rc == 0)
            ::unlink(a.constData());
    }
    if (rc != 0) {
        const bool exists = errno == EEXIST;
        QFile::remove(from);
        throw std::runtime_error((exists ? QStringLiteral("数据库文件已经存在，不会覆盖：%1").arg(to)
                                         : QStringLiteral("无法创建数据库文件：%1").arg(to))
                                     .toStdString());
    }
    syncFolder(QFileInfo(to).absolutePath());
}

int cmdInit(const StoreSettings& s, const QStringList& args, QTextStream& out, QTextStream& err) {
    const bool demo = args.contains(QStringLiteral("--demo"));
    if (onServer(s))
        return cmdInitOnServer(s, demo, out, err);
    if (QFileInfo::exists(s.databasePath))
        return fail(err, QStringLiteral("数据库文件已经存在，不会覆盖：%1").arg(s.databasePath));
    // Built under a temporary name and renamed when complete: an interrupted init leaves no half database.
    const QString building = s.databasePath + QStringLiteral(".init-%1").arg(::getpid());
    QFile::remove(building);
    try {
        SqlCipherConnection db(building, s.password, OpenOptions{true, false});
        createSchema(db);
        // Nothing is published before all of it is in: the rename below makes the whole file appear at once.
        if (demo) {
            addDemoData(db);
            users::writeLoginMode(db, QString::fromLatin1(DirectEntryMarker));
        }
    } catch (...) {
        QFile::remove(building);
        QFile::remove(building + QStringLiteral("-journal"));
        throw;
    }
    publishNewFile(building, s.databasePath);
    out << "已创建数据库：" << s.databasePath << (demo ? "（含演示数据）" : "") << "\n";
    return 0;
}

int cmdUser(const StoreSettings& s, const QStringList& args, QTextStream& in, QTextStream& out, QTextStream& err) {
    if (args.size() != 2 || (args[0] != QLatin1String("add") && args[0] != QLatin1String("passwd")))
        return fail(err, QStringLiteral("用法：user add 用户名 | user passwd 用户名"));
    const bool adding = args[0] == QLatin1String("add");
    const QString name = args[1];
    if (name.isEmpty())
        return fail(err, QStringLiteral("用户名不能为空。"));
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
    if (existing)
        users::setPassword(*db, *existing, digest);
    else
        users::addUser(*db, name, digest);
    tx.commit();
    out << (existing ? "已修改密码：" : "已添加用户：") << name << "\n";
    return 0;
}

int cmdLoginMode(const StoreSettings& s, const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args.size() != 1 || (args[0] != QLatin1String("password") && args[0] != QLatin1String("direct")))
        return fail(err, QStringLiteral("用法：login-mode password|direct"));
    const bool password = args[0] == QLatin1String("password");
    const QString marker = QString::fromLatin1(password ? PasswordLoginMarker : DirectEntryMarker);
    auto db = openForWriting(s, out);
    Transaction tx(*db);
    if (!db->tableExists(schema::UsageControlTable))
        createUsageControlTable(*db);
    users::writeLoginMode(*db, marker);
    tx.commit();
    out << (password ? "登录方式：使用密码进入系统\n" : "登录方式：用户直接进入系统\n");
    return 0;
}

int cmdCheck(const StoreSettings& s, QTextStream& out, QTextStream& err) {
    if (onServer(s))
        return cmdCheckOnServer(s, out, err);
    auto db = std::make_unique<SqlCipherConnection>(s.databasePath, s.password, OpenOptions{false, true});
    const QString problems = db->integrityCheck();
    if (!problems.isEmpty())
        return fail(err, QStringLiteral("数据库完整性检查未通过：\n%1").arg(problems));
    const QStringList missing = missingTables(*db);
    if (!missing.isEmpty())
        return fail(err, QStringLiteral("数据库中缺少数据表“%1”。").arg(missing.join(QStringLiteral("”“"))));
    const int version = checkSchemaVersion(*db);
    out << "数据库完好：" << s.databasePath << "（" << versionNote(version) << "）\n";
    if (version < CurrentSchemaVersion)
        out << "程序打开它时会先在旁边留一份备份，再自动升级；也可以现在运行 reportstation-admin upgrade。\n";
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
        db = std::make_unique<SqlCipherConnection>(s.databasePath, s.password, options);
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

int cmdPrint(const StoreSettings& s, const QStringList& args, QTextStream& out, QTextStream& err) {
    auto option = [&](const QString& name) {
        const int at = int(args.indexOf(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    bool idOk = false;
    const qint64 id = option(QStringLiteral("--case")).toLongLong(&idOk);
    const QString paper = option(QStringLiteral("--paper")).toLower();
    const QString target = option(QStringLiteral("--out"));
    if (!idOk || (paper != QLatin1String("a4") && paper != QLatin1String("b5")) || target.isEmpty())
        return fail(err, QStringLiteral("用法：print --case 编号 --paper a4|b5 --out 文件.pdf"));
    auto db = openExisting(s, true);
    checkSchemaVersion(*db);
    DbRecordset rs(*db);
    rs::cases::openCase(rs, id);
    if (rs.recordCount() == 0)
        return fail(err, QStringLiteral("没有编号为 %1 的病例。").arg(id));
    print::ReportFields f;
    f.hospital = rs.field(QStringLiteral("医院"));
    f.modality = rs.field(QStringLiteral("影像分类"));
    f.number = rs.field(QStringLiteral("id"));
    f.filmNumber = rs.field(QStringLiteral("身份证号"));
    f.name = rs.field(QStringLiteral("姓名"));
    f.sex = rs.field(QStringLiteral("性别"));
    f.age = rs.field(QStringLiteral("年龄"));
    f.examDate = rs.field(QStringLiteral("检查日期"));
    f.bodyPart = rs.field(QStringLiteral("部位"));
    f.findings = rs.field(QStringLiteral("表现"));
    f.diagnosis = rs.field(QStringLiteral("诊断"));
    f.advice = rs.field(QStringLiteral("建议"));
    f.reportingPhysician = rs.field(QStringLiteral("报告医师"));
    f.reviewingPhysician = rs.field(QStringLiteral("审核医师"));
    f.reviewDate = rs.field(QStringLiteral("审核日期"));
    // The clinical doctor is not stored with the case, so it prints empty.
    const auto result = print::printReportToPdf(QFileInfo(target).absoluteFilePath(), f,
                                                paper == QLatin1String("a4") ? print::Paper::A4 : print::Paper::B5);
    if (!result.ok)
        return fail(err, result.error);
    out << "已输出：" << QFileInfo(target).absoluteFilePath() << "（" << result.pages << "页）\n";
    return 0;
}

QString sizeText(qint64 bytes) {
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1)
                                : QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

// Splits off "--force"; answers whether it was there.
bool takeForce(QStringList& args) {
    return args.removeAll(QStringLiteral("--force")) > 0;
}

int cmdBackupOnServer(const StoreSettings& s, const QString& target, bool force, QTextStream& out, QTextStream& err) {
    try {
        const ServerBackupSummary summary = dumpServerDatabase(s.server, target, force);
        out << "已备份到：" << target << "（" << summary.cases << " 个病例，" << sizeText(summary.bytes)
            << "，已检查；pg_dump 自定义格式，只有文件的所有者可以读写）\n";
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

int cmdBackup(const StoreSettings& s, QStringList args, QTextStream& out, QTextStream& err) {
    const bool force = takeForce(args);
    if (args.size() != 1 || args[0].isEmpty())
        return fail(err, QStringLiteral("用法：backup 目标文件 [--force]"));
    const QString target = QFileInfo(args[0]).absoluteFilePath();
    if (QFileInfo::exists(target) && !force)
        return fail(err, QStringLiteral("备份文件已经存在，不会覆盖：%1\n确实要覆盖时，请加上 --force。").arg(target));
    if (const QFileInfo folder(QFileInfo(target).absolutePath()); !folder.isDir() || !folder.isWritable())
        return fail(err, QStringLiteral("备份没有完成：目标文件夹不存在或不可写：%1").arg(folder.filePath()));
    if (onServer(s))
        return cmdBackupOnServer(s, target, force, out, err);
    try {
        const BackupSummary summary = backupDatabase(s.databasePath, s.password, target, force);
        out << "已备份到：" << target << "（" << summary.cases << " 个病例，" << sizeText(summary.bytes)
            << "，已检查）\n";
    } catch (const DbError& e) {
        return fail(
            err,
            QStringLiteral("备份没有完成：%1（数据库：%2，目标：%3）").arg(e.userMessage(), s.databasePath, target));
    }
    return 0;
}

int cmdRestore(const StoreSettings& s, QStringList args, QTextStream& out, QTextStream& err) {
    const bool force = takeForce(args);
    if (args.size() != 1 || args[0].isEmpty())
        return fail(err, QStringLiteral("用法：restore 备份文件 [--force]"));
    const QString source = QFileInfo(args[0]).absoluteFilePath();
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
        return fail(err, QStringLiteral("备份文件不能用来恢复：%1（备份文件：%2）").arg(e.userMessage(), source));
    }
    try {
        const BackupSummary summary = restoreDatabase(s, source, force);
        out << "已用备份恢复数据库：" << s.databasePath << "（" << summary.cases << " 个病例，来自 " << source
            << "）\n";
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

int cmdBackupKeep(const QStringList& args, QTextStream& out, QTextStream& err) {
    bool ok = false;
    const int days = args.size() == 1 ? args[0].toInt(&ok) : -1;
    if (!ok || days < 0 || days > 3650)
        return fail(err, QStringLiteral("用法：backup-keep 天数（0 到 3650，0 表示关闭自动备份）"));
    const QString file = StoreSettings::settingsFilePath();
    StoreSettings::writeValues(file, {{QStringLiteral("backup/keep"), days}});
    if (days == 0)
        out << "已关闭每日自动备份（设置文件：" << file << "）\n";
    else
        out << "程序每天自动备份一次，保留最近 " << days << " 天的备份（设置文件：" << file << "）\n";
    return 0;
}

// Shows the settings file as the program reads it: each key with its value's length (never a password's value).
int cmdSettings(const StoreSettings& s, const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args != QStringList{QStringLiteral("check")})
        return fail(err, QStringLiteral("用法：settings check"));
    const QString file = StoreSettings::settingsFilePath();
    for (const QString& line : StoreSettings::describeFile(file))
        out << line << "\n";
    if (!s.problem.isEmpty())
        return fail(err, s.problem);
    out << (QFileInfo::exists(file) ? "程序可以使用这个设置文件。\n" : "程序用默认的设置。\n");
    return 0;
}

} // namespace

int runAdmin(const QStringList& arguments, QTextStream& input, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    StoreSettings settings = StoreSettings::load();
    const int dbAt = int(args.indexOf(QStringLiteral("--db")));
    if (dbAt >= 0) {
        if (dbAt + 1 >= args.size())
            return fail(err, QStringLiteral("--db 后面需要数据库文件的路径。"));
        settings.databasePath = QFileInfo(args[dbAt + 1]).absoluteFilePath();
        settings.engine = Engine::SqlCipher; // a file named on the command line
        args.remove(dbAt, 2);
    }
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("help")) {
        (args.isEmpty() ? err : out) << QString::fromUtf8(Usage);
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args.takeFirst();
    // These commands read the settings file. A mistake in it is reported, and nothing is opened, made or written;
    // backup-keep alone may make the settings file it is told to write.
    static const QStringList usingSettings{"init",    "user",        "login-mode", "check", "print",  "backup",
                                           "restore", "backup-keep", "copy",       "grant", "upgrade"};
    const bool usesSettings = usingSettings.contains(command);
    if ((usesSettings || command == QLatin1String("settings")) && !settings.warning.isEmpty())
        err << settings.warning << "\n";
    if (usesSettings && !settings.problem.isEmpty() &&
        !(command == QLatin1String("backup-keep") && settings.settingsFileMissing))
        return fail(err, settings.problem);
    try {
        if (command == QLatin1String("init"))
            return cmdInit(settings, args, out, err);
        if (command == QLatin1String("user"))
            return cmdUser(settings, args, input, out, err);
        if (command == QLatin1String("login-mode"))
            return cmdLoginMode(settings, args, out, err);
        if (command == QLatin1String("check"))
            return cmdCheck(settings, out, err);
        if (command == QLatin1String("upgrade"))
            return cmdUpgrade(settings, out, err);
        if (command == QLatin1String("print"))
            return cmdPrint(settings, args, out, err);
        if (onServer(settings) && command == QLatin1String("backup-keep"))
            return refuseOnServer(err, command);
        if (command == QLatin1String("backup"))
            return cmdBackup(settings, args, out, err);
        if (command == QLatin1String("restore"))
            return cmdRestore(settings, args, out, err);
        if (command == QLatin1String("backup-keep"))
            return cmdBackupKeep(args, out, err);
        if (command == QLatin1String("copy"))
            return cmdCopy(settings, args, out, err);
        if (command == QLatin1String("grant"))
            return cmdGrant(settings, args, out, err);
        if (command == QLatin1String("settings"))
            return cmdSettings(settings, args, out, err);
        if (command == QLatin1String("code")) {
            for (const QString& text : args)
                out << codes::MakeInputCode(codes::trimBlanks(text)) << "\n";
            return 0;
        }
        if (command == QLatin1String("digest")) {
            QString line = input.readLine();
            if (line.endsWith(u'\r'))
                line.chop(1);
            out << users::PasswordDigest(line) << "\n";
            return 0;
        }
    } catch (const DbError& e) {
        return fail(err, e.userMessage() + QStringLiteral("（%1）").arg(settings.location()));
    } catch (const std::exception& e) {
        return fail(err, QString::fromUtf8(e.what()));
    }
    err << QString::fromUtf8(Usage);
    return fail(err, QStringLiteral("未知命令：%1").arg(command));
}

} // namespace rs::admin
