/*
 * Runs the administration tool's command line from one static table of commands, which drives
 * argument parsing, the full and per-command help, the roff command list for the manual page, and
 * dispatch. runAdmin finds the command's name before parsing, so that the command's own options
 * can join the global ones in a single QCommandLineParser. It then checks the argument count,
 * loads the settings (with --db replacing the path and engine), and lets each command's
 * SettingsUse decide whether a settings problem stops it. Finally it calls the handler inside a
 * try that turns UsageError, DbError and other std::exception into messages. commandDrawsPages
 * reads the same table before runAdmin runs, so a caller can choose a GUI application for
 * page-drawing commands.
 */
#include "admin.h"
#include "admin_audit.h"
#include "admin_backup.h"
#include "admin_check.h"
#include "admin_init.h"
#include "admin_log.h"
#include "admin_pacs.h"
#include "admin_print.h"
#include "admin_rekey.h"
#include "admin_search.h"
#include "admin_server.h"
#include "admin_settings.h"
#include "admin_stats.h"
#include "admin_support.h"
#include "admin_upgrade.h"
#include "admin_users.h"

#include "audit/audit_log.h"
#include "backup/file_backup.h"
#include "codes/input_code.h"
#include "schema/upgrade.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/settings.h"
#include "users/password_digest.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace rs::admin {

using namespace rs::store;

namespace {

// ---- the command line ----

// How a command uses the settings file.
enum class SettingsUse {
    None,    // it reads no settings
    Needed,  // it works on the database: a mistake in the settings file stops it before anything is opened or made
    // Checked in runAdmin: a settings problem stops a Written command only when the settings file
    // exists, so a missing file can still be created.
    Written, // it writes the settings file, and may make the one it is told to write when that is missing
    Shown,   // it shows the settings file, mistakes included
};

// One run of a command: the settings, the options and the arguments after the command's name.
struct Invocation {
    // Every member is a reference to a local of runAdmin, so an Invocation is only valid during
    // the single handler call it is built for.
    const StoreSettings& settings;
    const QCommandLineParser& options;
    const QStringList& args;
    // Standard input, read by init and rekey with --key-from-stdin and by digest; out and err are
    // the streams runAdmin was given.
    QTextStream& in;
    QTextStream& out;
    QTextStream& err;
};

// A command of the tool: its name, each of its forms with what it does (one line each in the list of commands; a
// description may go on on further lines), its own options, how many arguments follow its name, its use of the
// settings file, and what runs it. Its handler says a wrong argument with usageError().
struct Command {
    QString name;
    // Pairs of usage form and description. Either may hold '\n': listLine indents the further
    // lines, commandUsage removes them when there is a single form, and manualCommands joins them
    // into one line.
    QList<QPair<QString, QString>> forms;
    QList<QCommandLineOption> options = {};
    // Both counts cover only the arguments after the command's name and are checked before any
    // settings are loaded.
    int minArgs = 0;
    int maxArgs = 0; // -1: any number
    // The default is Needed, so an entry without .settings is stopped by a settings problem and
    // gets interrupted copies removed first.
    SettingsUse settings = SettingsUse::Needed;
    // Read through commandDrawsPages, which looks the command up from the raw arguments before
    // runAdmin parses anything.
    bool drawsPages = false; // it draws a report's page (fonts, Qt Gui): the tool runs it in a QGuiApplication
    // Returns the process exit status.
    std::function<int(const Invocation&)> run;
};

// Declared ahead because the "help" entry's handler in commands() calls it, and its definition
// needs findCommand and the table.
int showHelp(const QString& name, QTextStream& out);

// Every command of the tool, in the order the help lists them. A new command is one entry here.
const QList<Command>& commands() {
    // Built once on first use as a function-local static; findCommand hands out pointers into it
    // that stay valid for the rest of the run. Designated initializers must follow Command's field
    // order, which is why .options always comes before .minArgs, .settings, .drawsPages and .run.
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
                 // True when --db was given (the global options are parsed together with the
                 // command's) or when REPORTSTATION_DB is set and non-empty.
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
                 // Each argument is trimmed with trimBlanks and gets one output line. With no
                 // arguments nothing is printed and the status is still 0.
                 for (const QString& text : i.args)
                     i.out << codes::MakeInputCode(codes::trimBlanks(text)) << "\n";
                 return 0;
             }},
        {.name = QStringLiteral("digest"),
         .forms = {{QStringLiteral("digest"), QStringLiteral("输出标准输入第一行的密码摘要")}},
         .settings = SettingsUse::None,
         .run =
             [](const Invocation& i) {
                 // Only the first line is used. A trailing '\r' from CRLF input is dropped, so
                 // "secret\r\n" and "secret\n" give the same digest.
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
         .drawsPages = true,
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
                 // The key stays empty unless --key-from-stdin is set. With the option, an empty
                 // first line and a line of only spaces are both rejected, so an empty key
                 // reaching rekeyCommand only happens without the option.
                 QString key;
                 if (i.options.isSet(QStringLiteral("key-from-stdin"))) {
                     key = readSecretLine(i.in, i.err, QStringLiteral("新密钥："));
                     if (key.isEmpty())
                         usageError(QStringLiteral("标准输入没有给出新密钥（第一行是空的）。"));
                     if (key.trimmed().isEmpty())
                         usageError(QStringLiteral("新密钥只有空格，不能用来加密数据库。"));
                 }
                 // Same test as init: --db given, or REPORTSTATION_DB non-empty.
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
                 // The schema version is checked before searching. Any version other than
                 // CurrentSchemaVersion ends the command through fail with the upgrade message,
                 // and nothing is searched.
                 auto db = openExisting(i.settings, true);
                 if (const int version = checkSchemaVersion(*db); version != CurrentSchemaVersion)
                     return fail(
                         i.err,
                         QStringLiteral("数据库的版本（%1）比本程序（%2）旧，请先运行 reportstation-admin upgrade。")
                             .arg(version)
                             .arg(CurrentSchemaVersion));
                 QString usage;
                 // runSearch reports a wrong argument by filling usage instead of throwing. A
                 // non-empty usage is raised here as usageError, so the command's usage text is
                 // printed and the returned status is not used.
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
                 // The options are turned into a StatsRequest before the database is opened, so a
                 // bad option ends the command without touching the database.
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
                 // isatty(...) == 1 is true only when standard error is a terminal; runReindex
                 // receives that as a flag.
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
                 // A missing --case gives an empty value, and toLongLong then leaves ok false, so
                 // the usage error covers both the absent and the non-numeric case.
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
         .run = [](const Invocation& i) { return auditCommand(i.settings, i.args[0], i.options, i.out, i.err); }},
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
                 // args[1] is parsed before the subcommand is checked; both must hold, so "case
                 // restore 7" passes while "case delete 7" or "case restore x" gives the usage
                 // message.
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
         .drawsPages = true,
         .run =
             [](const Invocation& i) {
                 const QString action = i.args[0];
                 if (action == QLatin1String("send")) {
                     bool ok = false;
                     const qint64 id = i.options.value(QStringLiteral("case")).toLongLong(&ok);
                     // Example: "--case abc" fails on ok, and "--case 0" or "--case -3" fails on
                     // id <= 0; only a positive number reaches the database.
                     if (!ok || id <= 0)
                         usageError(QStringLiteral("用法：pacs send --case 编号"));
                     auto db = openForWriting(i.settings, i.out);
                     return pacsSend(*db, id, i.out, i.err);
                 }
                 // Any action other than send and outbox is a usage error. Only send opens the
                 // database through openForWriting.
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
                 // since stays empty (nullopt) unless the option is present, which lets
                 // showAdminLog tell "no --since" apart from a given value.
                 if (i.options.isSet(QStringLiteral("since")))
                     since = i.options.value(QStringLiteral("since"));
                 // Like search, wrong input comes back through usage and is raised here, so the
                 // status is discarded in that case.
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
    // The table is returned by reference; callers never copy it.
    return table;
}

// Linear search returning the first entry with the name. An empty or unknown name gives nullptr.
const Command* findCommand(const QString& name) {
    for (const Command& command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

// These options are added to every parse, whatever the command. --db is the only one taking a
// value, which is why commandName skips exactly its next argument.
QList<QCommandLineOption> globalOptions() {
    return {QCommandLineOption(QStringLiteral("db"), QStringLiteral("使用这个加密数据库文件，而不是设置文件中的数据库"),
                               QStringLiteral("路径")),
            QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示帮助")),
            QCommandLineOption(QStringLiteral("version"), QStringLiteral("显示程序的名称和版本"))};
}

// The columns a terminal gives text: two for a Chinese character.
int displayWidth(const QString& text) {
    // Each UTF-16 unit at or above U+2E80 counts as two columns. Example: "用法：" is 6 columns wide,
    // because its fullwidth colon U+FF1A also counts two, and "ab" is 2 columns.
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x2e80 ? 2 : 1;
    return width;
}

// "  what          description", the description's further lines under its first.
QString listLine(const QString& what, const QString& description) {
    // Example: "  check" is 7 wide, so 22 spaces pad it to column 29. "  init [--demo]
    // [--key-from-stdin]" is 34 wide, so its description starts on the next line after 29 spaces.
    constexpr int column = 29;
    const QString indent(column, u' ');
    QString line = QStringLiteral("  ") + what;
    const int width = displayWidth(line);
    line += width < column ? QString(column - width, u' ') : u'\n' + indent;
    // Each further line of the description starts under the first one at column 29.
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

// Appended only to the full usage, not to a single command's usage.
const char* const EngineNotes =
    "设置文件中 engine=postgresql 时，init、user、login-mode、check、print、upgrade "
    "作用于数据库服务器上的数据库；\n"
    "backup 用服务器的 pg_dump 写出备份（自定义格式，只有文件的所有者可以读写），restore 用 pg_restore\n"
    "把备份恢复到没有本系统数据表的数据库。服务器上的数据不会自动备份：请安排定期运行 backup。\n"
    "密码从不在命令行上给出：user 从终端或标准输入读取，数据库的密码在设置文件中。\n";

// Lists every form of every command, then the global options. A command's own options appear only
// in commandUsage and in the manual page.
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
    // An empty name ("help" with no argument) prints the full usage. An unknown name is a usage
    // error for the help command.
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
    // Example: ["--db", "x.db", "check"] and ["--", "check"] both give "check". A value of any
    // other option placed before the command is taken as its name, so "--case 5 history" looks for
    // a command "5". "--db=x.db" starts with '-' and is skipped without skipping the next
    // argument. A lone "-" is returned as a name and is then unknown.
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
    // Unknown options are reported first, each written with the same one- or two-hyphen rule as
    // optionLine.
    for (const QString& name : parser.unknownOptionNames())
        unknown << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    if (!unknown.isEmpty())
        return QStringLiteral("未知的选项：%1").arg(unknown.join(QStringLiteral("、")));
    // These patterns match QCommandLineParser's English error texts. Any text of another form
    // falls through to the generic message that quotes it.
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
    // Backslashes are escaped before hyphens, so the backslashes added for hyphens are not
    // doubled. Example: "--all" becomes "\-\-all".
    text.replace(u'\\', QStringLiteral("\\e")).replace(u'-', QStringLiteral("\\-"));
    // A line starting with '.' or '\'' would be read by roff as a request; the zero-width "\&"
    // keeps it as text.
    if (text.startsWith(u'.') || text.startsWith(u'\''))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

// One line of the command table for a manual page: a form's lines, or a description's, joined.
QString oneLine(const QString& text, const char* joint) {
    // Called with " " for forms, so the search form's indented second line joins with single
    // spaces, and with "" for descriptions, whose lines join directly.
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
    // Status 2 marks a usage mistake. The text shows the command's usage when it is known, and the
    // full usage otherwise.
    err << "错误：" << message << "\n" << (command ? commandUsage(*command) : toolUsage());
    return 2;
}

} // namespace

bool commandDrawsPages(const QStringList& arguments) {
    // Uses the same name rule as runAdmin; an unknown or missing command gives false.
    const Command* command = findCommand(commandName(arguments));
    return command && command->drawsPages;
}

int runAdmin(const QStringList& arguments, QTextStream& input, QTextStream& out, QTextStream& err) {
    // For the build: the commands of the manual page, from the table --help lists (not itself listed).
    if (arguments == QStringList{QStringLiteral("--man")}) {
        out << manualCommands();
        return 0;
    }
    const QString name = commandName(arguments);
    // With no name the parse still runs, so --version and --help work without a command.
    const Command* command = name.isEmpty() ? nullptr : findCommand(name);
    if (!name.isEmpty() && !command)
        return usageFailure(err, QStringLiteral("未知命令：%1").arg(name), nullptr);
    QCommandLineParser parser;
    parser.addOptions(globalOptions());
    // The command's options must be added before parse, so an option belonging to another command
    // is reported as unknown.
    if (command)
        parser.addOptions(command->options);
    // parse treats the first element as the program's name, hence the added entry. The positional
    // arguments still start with the command's name, which 575 drops.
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
    // No command and neither --help nor --version: the full usage goes to standard error with
    // status 2, without an error line.
    if (!command) {
        err << toolUsage();
        return 2;
    }
    QStringList args = parser.positionalArguments();
    args.removeFirst(); // the command's name
    // Example: "user add bob" passes with two arguments. "user add bob x" has three, more than
    // maxArgs 2, and reports "x" via args.mid(2). maxArgs -1 skips the upper check.
    if (args.size() < command->minArgs)
        return usageFailure(err, QStringLiteral("%1 缺少参数。").arg(command->name), command);
    if (command->maxArgs >= 0 && args.size() > command->maxArgs)
        return usageFailure(err, QStringLiteral("多余的参数：%1").arg(args.mid(command->maxArgs).join(u' ')), command);

    // The settings are loaded only after the arguments are known to be valid.
    StoreSettings settings = StoreSettings::load();
    if (parser.isSet(QStringLiteral("db"))) {
        // The path is made absolute, and the engine is forced to SqlCipher even when the settings
        // file names another engine.
        settings.databasePath = QFileInfo(parser.value(QStringLiteral("db"))).absoluteFilePath();
        settings.engine = Engine::SqlCipher; // a file named on the command line
    }
    // A mistake in the settings file is reported, and nothing is opened, made or written.
    if (command->settings != SettingsUse::None && !settings.warning.isEmpty())
        err << settings.warning << "\n";
    // Needed commands stop on any problem, Written commands only when the settings file exists,
    // and Shown and None commands never stop here.
    if ((command->settings == SettingsUse::Needed ||
         (command->settings == SettingsUse::Written && !settings.settingsFileMissing)) &&
        !settings.problem.isEmpty())
        return fail(err, settings.problem);
    try {
        // Copies left by a restore or rekey that was killed half-way take as much room as the database.
        if (command->settings == SettingsUse::Needed && settings.engine == Engine::SqlCipher)
            for (const QString& line : removeInterruptedCopies(settings.databasePath))
                err << "注意：" << line << "\n";
        // The Invocation refers to locals of this call, so the references stay valid for the whole
        // handler run.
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
