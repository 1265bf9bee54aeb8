#include "admin.h"

#include "database.h"
#include "db_error.h"
#include "demo_data.h"
#include "input_code.h"
#include "password_digest.h"
#include "recordset.h"
#include "report_printer.h"
#include "schema.h"
#include "sqlcipher_connection.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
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
  check                      检查数据库的完整性
  print --case 编号 --paper a4|b5 --out 文件.pdf
                             将已存储的病例按报告格式输出为PDF文件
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

std::unique_ptr<SqlCipherConnection> openExisting(const StoreSettings& s, bool readOnly = false) {
    return std::make_unique<SqlCipherConnection>(s.databasePath, s.password, OpenOptions{false, readOnly});
}

int fail(QTextStream& err, const QString& message) {
    err << "错误：" << message << "\n";
    return 1;
}

int cmdInit(const StoreSettings& s, const QStringList& args, QTextStream& out, QTextStream& err) {
    const bool demo = args.contains(QStringLiteral("--demo"));
    if (QFileInfo::exists(s.databasePath))
        return fail(err, QStringLiteral("数据库文件已经存在，不会覆盖：%1").arg(s.databasePath));
    {
        SqlCipherConnection db(s.databasePath, s.password, OpenOptions{true, false});
        createSchema(db);
        if (demo) {
            addDemoData(db);
            db.execute(QStringLiteral("update 使用控制 set 进入状态=?"), {QString::fromLatin1(DirectEntryMarker)});
        }
    }
    out << "已创建数据库：" << s.databasePath << (demo ? "（含演示数据）" : "") << "\n";
    return 0;
}

int cmdUser(const StoreSettings& s, const QStringList& args, QTextStream& in, QTextStream& out, QTextStream& err) {
    if (args.size() != 2 || (args[0] != QLatin1String("add") && args[0] != QLatin1String("passwd")))
        return fail(err, QStringLiteral("用法：user add 用户名 | user passwd 用户名"));
    const QString name = args[1];
    if (name.isEmpty())
        return fail(err, QStringLiteral("用户名不能为空。"));
    auto db = openExisting(s);
    const qint64 existing = db->scalar(QStringLiteral("select id from 注册用户 where 用户名=? order by id"), {name}, 0);
    if (args[0] == QLatin1String("add") && existing)
        return fail(err, QStringLiteral("用户名已经存在：%1").arg(name));
    if (args[0] == QLatin1String("passwd") && !existing)
        return fail(err, QStringLiteral("没有这个用户：%1").arg(name));
    const QString digest = users::PasswordDigest(readNewPassword(in, err));
    if (existing)
        db->execute(QStringLiteral("update 注册用户 set 密码=? where id=?"), {digest, existing});
    else
        db->insert(schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")}, {name, digest});
    out << (existing ? "已修改密码：" : "已添加用户：") << name << "\n";
    return 0;
}

int cmdLoginMode(const StoreSettings& s, const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args.size() != 1 || (args[0] != QLatin1String("password") && args[0] != QLatin1String("direct")))
        return fail(err, QStringLiteral("用法：login-mode password|direct"));
    const bool password = args[0] == QLatin1String("password");
    const QString marker = QString::fromLatin1(password ? PasswordLoginMarker : DirectEntryMarker);
    auto db = openExisting(s);
    Transaction tx(*db);
    if (!db->tableExists(schema::UsageControlTable))
        createUsageControlTable(*db);
    const qint64 first = db->scalar(QStringLiteral("select id from 使用控制 order by id limit 1"), {}, 0);
    if (first)
        db->execute(QStringLiteral("update 使用控制 set 进入状态=? where id=?"), {marker, first});
    else
        db->insert(schema::UsageControlTable, {QStringLiteral("进入状态")}, {marker});
    tx.commit();
    out << (password ? "登录方式：使用密码进入系统\n" : "登录方式：用户直接进入系统\n");
    return 0;
}

int cmdCheck(const StoreSettings& s, QTextStream& out, QTextStream& err) {
    auto db = openExisting(s, true);
    const QString problems = db->integrityCheck();
    if (!problems.isEmpty())
        return fail(err, QStringLiteral("数据库完整性检查未通过：\n%1").arg(problems));
    for (const QString& table : QStringList{schema::CaseTable, schema::UsersTable} + schema::templateTables())
        if (!db->tableExists(table))
            return fail(err, QStringLiteral("数据库中缺少数据表“%1”。").arg(table));
    out << "数据库完好：" << s.databasePath << "\n";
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
    DbRecordset rs(*db);
    rs.open(QStringLiteral("select * from X光病例 where id=?"), {id});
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

} // namespace

int runAdmin(const QStringList& arguments, QTextStream& input, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    StoreSettings settings = StoreSettings::load();
    const int dbAt = int(args.indexOf(QStringLiteral("--db")));
    if (dbAt >= 0) {
        if (dbAt + 1 >= args.size())
            return fail(err, QStringLiteral("--db 后面需要数据库文件的路径。"));
        settings.databasePath = QFileInfo(args[dbAt + 1]).absoluteFilePath();
        args.remove(dbAt, 2);
    }
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("help")) {
        (args.isEmpty() ? err : out) << QString::fromUtf8(Usage);
        return args.isEmpty() ? 2 : 0;
    }
    const QString command = args.takeFirst();
    try {
        if (command == QLatin1String("init"))
            return cmdInit(settings, args, out, err);
        if (command == QLatin1String("user"))
            return cmdUser(settings, args, input, out, err);
        if (command == QLatin1String("login-mode"))
            return cmdLoginMode(settings, args, out, err);
        if (command == QLatin1String("check"))
            return cmdCheck(settings, out, err);
        if (command == QLatin1String("print"))
            return cmdPrint(settings, args, out, err);
        if (command == QLatin1String("code")) {
            for (const QString& text : args)
                out << codes::MakeInputCode(text.trimmed()) << "\n";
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
        return fail(err, e.userMessage() + QStringLiteral("（%1）").arg(settings.databasePath));
    } catch (const std::exception& e) {
        return fail(err, QString::fromUtf8(e.what()));
    }
    err << QString::fromUtf8(Usage);
    return fail(err, QStringLiteral("未知命令：%1").arg(command));
}

} // namespace rs::admin
