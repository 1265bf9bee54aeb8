#include "backup/server_dump.h"

#include "common/safe_file.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "server_admin/server_queries.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/sqlcipher_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace rs::store {

namespace {

using catalog::oneFlag;
using catalog::oneText;
using catalog::refuse;
using catalog::runFormatted;

// pg_dump's and pg_restore's version: "pg_dump (PostgreSQL) 15.8 (Debian …)" gives 15; 0 when unknown.
int toolMajorVersion(const QString& tool) {
    QProcess p;
    p.start(tool, {QStringLiteral("--version")});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return 0;
    static const QRegularExpression version(QStringLiteral("\\(PostgreSQL\\)\\s+(\\d+)"));
    const auto match = version.match(QString::fromUtf8(p.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The server's tool `name` for a server of major version `server`: Debian keeps each version's tools in a folder of
// its own; the server's own version is taken first, else the newest newer one (a newer pg_dump reads an older
// server, an older one refuses a newer), else the one on the PATH when it is new enough.
QString clientTool(const QString& name, int server) {
    QList<QPair<int, QString>> found;
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    for (const QString& entry : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int version = entry.toInt(&numeric);
        const QString tool = versions.filePath(entry + QStringLiteral("/bin/") + name);
        if (numeric && version >= server && QFileInfo(tool).isExecutable())
            found.append({version, tool});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [version, tool] : found)
        if (version == server)
            return tool;
    if (!found.isEmpty())
        return found.first().second;
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty() && toolMajorVersion(onPath) >= server)
        return onPath;
    refuse(QStringLiteral("找不到版本不低于数据库服务器（PostgreSQL %1）的 %2。请在这台计算机上安装 PostgreSQL %1 "
                          "的客户端程序（Debian：apt install postgresql-client-%1）。")
               .arg(server)
               .arg(name));
}

int serverMajorVersion(PgConnection& db) {
    const qint64 number = db.scalar(QStringLiteral("select current_setting('server_version_num')::int"));
    return int(number >= 100000 ? number / 10000 : number / 100);
}

// The connection of settings, in the variables libpq reads: nothing of it, the password least, on a command line.
QProcessEnvironment toolEnvironment(const PgSettings& s) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    auto set = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            env.insert(QString::fromLatin1(key), value);
    };
    set("PGHOST", s.host);
    set("PGPORT", s.port);
    set("PGDATABASE", s.database);
    set("PGUSER", s.user);
    set("PGPASSWORD", s.password);
    set("PGSSLMODE", s.effectiveSslMode());
    set("PGSSLROOTCERT", s.sslRootCert);
    set("PGCONNECT_TIMEOUT", QString::number(s.connectTimeoutSeconds));
    env.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("reportstation-admin"));
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    return env;
}

struct ToolRun {
    bool ok = false;
    QByteArray out;
    QString errors; // the tool's own messages, its last lines
};

ToolRun runTool(const QString& tool, const QStringList& args, const PgSettings& settings) {
    QProcess p;
    p.setProcessEnvironment(toolEnvironment(settings));
    // Whatever the tool creates is its owner's alone.
    p.setChildProcessModifier([] { ::umask(077); });
    p.start(tool, args);
    if (!p.waitForStarted(30000))
        refuse(QStringLiteral("无法运行 %1：%2").arg(tool, p.errorString()));
    p.closeWriteChannel();
    p.waitForFinished(-1); // a large archive takes as long as it takes
    ToolRun run;
    run.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    run.out = p.readAllStandardOutput();
    QStringList lines = QString::fromUtf8(p.readAllStandardError()).trimmed().split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() > 12)
        lines = lines.mid(lines.size() - 12);
    run.errors = lines.join(u'\n');
    if (run.errors.isEmpty() && !run.ok)
        run.errors = p.exitStatus() == QProcess::NormalExit ? QStringLiteral("退出状态 %1").arg(p.exitCode())
                                                            : QStringLiteral("程序异常终止");
    return run;
}

const QRegularExpression& plainSchemaName() {
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    return plain;
}

// The schema whose case table the backup at file holds, from pg_restore's list of its contents; empty when it holds
// none. Throws when pg_restore cannot read the file. (The server has folded the table's name to lower case.)
QString backupSchema(const QString& pgRestore, const QString& file, const PgSettings& settings) {
    const ToolRun list = runTool(pgRestore, {QStringLiteral("--list"), QStringLiteral("--"), file}, settings);
    if (!list.ok)
        refuse(QStringLiteral("备份文件不能用来恢复：它不是 pg_dump 自定义格式（-Fc）的备份，或者已经损坏：%1\n%2")
                   .arg(file, list.errors));
    static const QRegularExpression caseData(QStringLiteral("^\\d+;\\s+\\d+\\s+\\d+\\s+TABLE DATA\\s+(\\S+)\\s+%1\\s")
                                                 .arg(QRegularExpression::escape(schema::CaseTable)),
                                             QRegularExpression::MultilineOption |
                                                 QRegularExpression::CaseInsensitiveOption);
    const auto match = caseData.match(QString::fromUtf8(list.out));
    return match.hasMatch() ? match.captured(1) : QString();
}

// The version of the tables in the backup at file, whose tables are in schema held: what its 数据库版本 holds, 1
// when it has none (a backup made before versions were recorded).
int backupVersion(const QString& pgRestore, const QString& file, const QString& held, const PgSettings& settings) {
    const ToolRun data = runTool(pgRestore,
                                 {QStringLiteral("--data-only"), QStringLiteral("--schema=") + held,
                                  QStringLiteral("--table=") + schema::VersionTable, QStringLiteral("--file=-"),
                                  QStringLiteral("--"), file},
                                 settings);
    if (!data.ok)
        refuse(QStringLiteral("读不出备份文件中数据库的版本：%1\n%2").arg(file, data.errors));
    // pg_restore writes the table's rows as "COPY schema.\"数据库版本\" (id, \"版本\") FROM stdin;" and then one
    // line per row, its values apart by tabs.
    const QStringList lines = QString::fromUtf8(data.out).split(u'\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith(QLatin1String("COPY ")) || !lines[i].contains(schema::VersionTable))
            continue;
        static const QRegularExpression row(QStringLiteral("^1\t(\\d+)$"));
        const auto match = row.match(lines[i + 1]);
        if (!match.hasMatch())
            refuse(QStringLiteral("备份文件中数据库的版本记录不完整：%1").arg(file));
        return match.captured(1).toInt();
    }
    return 1;
}

// Gives the finished file its name: written to the medium, replacing an existing one only when asked, and never
// half made.
void publish(const QString& from, const QString& to, bool replace) {
    const DurableResult published = publishDurably(from, to, replace);
    const QString why = QString::fromLocal8Bit(std::strerror(published.error));
    switch (published.failed) {
    case DurableStep::None:
        return;
    case DurableStep::Sync:
        refuse(QStringLiteral("无法把备份文件写到磁盘上：%1（%2）").arg(from, why));
    case DurableStep::Rename:
        refuse(published.error == EEXIST
                   ? QStringLiteral("备份文件已经存在，不会覆盖：%1\n确实要覆盖时，请加上 --force。").arg(to)
                   : QStringLiteral("无法建立备份文件：%1（%2）").arg(to, why));
    case DurableStep::SyncFolder:
        throw DbError(DbErrorKind::IoError, QStringLiteral("cannot sync folder %1").arg(QFileInfo(to).absolutePath()),
                      0, published.error);
    }
}

// A file of its own at path, readable and writable by its owner only from the start.
void createPrivateFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData()); // a twin left by an interrupted run of this process id
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        refuse(QStringLiteral("无法建立备份文件：%1（%2）").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    ::fchmod(fd, 0600);
    ::close(fd);
}

// Removes the file at path when this function's scope ends without keep().
class FileGuard {
public:
    explicit FileGuard(QString path) : m_path(std::move(path)) {}
    ~FileGuard() {
        if (!m_kept)
            QFile::remove(m_path);
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_kept = false;
};

} // namespace

ServerBackupSummary dumpServerDatabase(const PgSettings& settings, const QString& target, bool replace) {
    if (QFileInfo::exists(target) && !replace)
        refuse(QStringLiteral("备份文件已经存在，不会覆盖：%1\n确实要覆盖时，请加上 --force。").arg(target));
    PgConnection db(settings);
    if (!db.tableExists(schema::CaseTable))
        refuse(QStringLiteral("服务器上的数据库还没有本系统的数据表，没有可以备份的内容：%1").arg(db.location()));
    const int server = serverMajorVersion(db);
    const QString pgDump = clientTool(QStringLiteral("pg_dump"), server);
    const QString pgRestore = clientTool(QStringLiteral("pg_restore"), server);

    // pg_dump reads the moment this transaction sees, so the case count below is the backup's own.
    ServerBackupSummary summary;
    Transaction tx(db);
    db.execute(QStringLiteral("set transaction isolation level repeatable read, read only"));
    const QString snapshot = oneText(db, QStringLiteral("select pg_export_snapshot()"));
    summary.cases = db.scalar(QStringLiteral("select count(*) from X光病例"));
    if (db.tableExists(schema::AuditTable))
        summary.audit = auditAnchor(db);

    const QString partial = target + QStringLiteral(".partial-%1").arg(::getpid());
    createPrivateFile(partial);
    FileGuard guard(partial);
    QStringList args{QStringLiteral("--format=custom"), QStringLiteral("--no-password"),
                     QStringLiteral("--snapshot=") + snapshot, QStringLiteral("--file=") + partial};
    if (!settings.schema.isEmpty())
        args << QStringLiteral("--schema=") + settings.schema; // a plain name: the connection has checked it
    const ToolRun dump = runTool(pgDump, args, settings);
    tx.commit();
    if (!dump.ok)
        refuse(QStringLiteral("pg_dump 没有完成备份：\n%1").arg(dump.errors));
    if (QFileInfo(partial).size() == 0)
        refuse(QStringLiteral("pg_dump 写出的备份文件是空的。"));
    const QString held = backupSchema(pgRestore, partial, settings);
    if (held.isEmpty())
        refuse(QStringLiteral("pg_dump 写出的备份中没有病例数据表。"));
    publish(partial, target, replace);
    guard.keep();
    summary.schema = held;
    summary.bytes = QFileInfo(target).size();
    return summary;
}

ServerBackupSummary restoreServerDatabase(const PgSettings& settings, const QString& source) {
    if (!QFileInfo(source).isFile())
        refuse(QStringLiteral("找不到备份文件：%1").arg(source));
    std::unique_ptr<PgConnection> db = std::make_unique<PgConnection>(settings);
    const int server = serverMajorVersion(*db);
    const QString pgRestore = clientTool(QStringLiteral("pg_restore"), server);

    // The backup is read through before the database is touched.
    const QString held = backupSchema(pgRestore, source, settings);
    if (held.isEmpty())
        refuse(QStringLiteral("备份文件中没有本系统的病例数据表，不能用来恢复：%1").arg(source));
    if (!plainSchemaName().match(held).hasMatch())
        refuse(QStringLiteral(
                   "备份中数据表所在的 schema 名称“%1”不是本系统可用的名称（只能是小写英文字母、数字和下划线）。")
                   .arg(held));
    // A newer backup would give a database this program cannot work on; an older one is restored as it is, for
    // reportstation-admin upgrade.
    if (const int version = backupVersion(pgRestore, source, held, settings); version > CurrentSchemaVersion)
        throw DbError::withArgs(DbErrorKind::SchemaTooNew,
                                {QString::number(version), QString::number(CurrentSchemaVersion)}, {},
                                QStringLiteral("the backup has version %1").arg(version));
    const QString into =
        settings.schema.isEmpty() ? oneText(*db, QStringLiteral("select current_schema()")) : settings.schema;
    if (into != held)
        refuse(QStringLiteral("备份中的数据表在 schema “%1”中，而设置文件%2，只能恢复到同名的 schema。\n"
                              "请在设置文件的 [postgresql] 中写上 schema=%1 后再恢复，工作站的设置也要相同。")
                   .arg(held, settings.schema.isEmpty() ? QStringLiteral("没有写 schema，数据表会放在 “%1”中").arg(into)
                                                        : QStringLiteral("中的 schema 是“%1”").arg(into)));
    QStringList present;
    for (const QString& table : programTables())
        if (db->tableExists(table))
            present << table;
    if (!present.isEmpty())
        refuse(QStringLiteral("服务器上的数据库已经有本系统的数据表（%1），不会覆盖：%2\n"
                              "请恢复到一个空的数据库：先新建一个数据库（例如 createdb -O 所有者 新的数据库名），"
                              "把设置文件中的 name 改为它，再运行 restore。")
                   .arg(present.join(QStringLiteral("、")), db->location()));
    const bool madeSchema =
        !oneFlag(*db, QStringLiteral("select exists (select from pg_namespace where nspname = ?)"), {held});
    if (madeSchema)
        runFormatted(*db, QStringLiteral("format('create schema %I', ?::text)"), {held});

    // All or nothing, owned by the login that restores, with no rights for other roles (grant gives them again).
    const ToolRun restore = runTool(
        pgRestore,
        {QStringLiteral("--dbname=application_name=reportstation-admin"), QStringLiteral("--no-password"),
         QStringLiteral("--single-transaction"), QStringLiteral("--exit-on-error"), QStringLiteral("--no-owner"),
         QStringLiteral("--no-privileges"), QStringLiteral("--schema=") + held, QStringLiteral("--"), source},
        settings);
    if (!restore.ok) {
        if (madeSchema) {
            try {
                runFormatted(*db, QStringLiteral("format('drop schema %I', ?::text)"), {held});
            } catch (const DbError&) {
                // The empty schema stays; it is harmless and the next restore uses it.
            }
        }
        refuse(QStringLiteral("pg_restore 没有完成恢复，数据库中没有恢复任何内容：\n%1").arg(restore.errors));
    }

    // The restored archive is checked as the admin tool's check does: every table, the count, the id counters.
    db = std::make_unique<PgConnection>(settings);
    const QStringList missing = missingTables(*db);
    if (!missing.isEmpty())
        refuse(QStringLiteral("恢复后数据库中缺少数据表“%1”：备份不完整。").arg(missing.join(QStringLiteral("”“"))));
    ServerBackupSummary summary;
    summary.schema = held;
    summary.cases = db->scalar(QStringLiteral("select count(*) from X光病例"));
    if (caseCount(*db) != summary.cases)
        refuse(
            QStringLiteral("恢复后病例数的统计与病例表不符（病例表中有 %1 个病例）：备份不完整。").arg(summary.cases));
    for (const QString& table : archiveTables()) {
        if (!db->tableExists(table))
            continue;
        const qint64 highest = db->scalar(QStringLiteral("select coalesce(max(id), 0) from %1").arg(table));
        if (highest > 0 && nextRowId(*db, table).value_or(0) <= highest)
            refuse(
                QStringLiteral("恢复后数据表“%1”的编号计数落后于已有的编号 %2：备份不完整。").arg(table).arg(highest));
    }
    if (const QString head = auditHeadProblem(*db); !head.isEmpty())
        refuse(QStringLiteral("恢复后的数据库有问题：%1").arg(head));
    summary.version = schemaVersion(*db);
    summary.bytes = QFileInfo(source).size();
    return summary;
}

} // namespace rs::store
