/*
 * Implements grant and copy for a database server. cmdGrant gives the workstations' role its
 * rights and describes the resulting summary. It answers 1 when the summary has leftovers. cmdCopy
 * checks the archive file (present, not locked, openable with its key, at the current schema
 * version) before any server connection. It then streams each table through copyArchive with
 * per-row-count progress and notes skipped tables. Usage mistakes go through usageError before any
 * work.
 */
#include "admin_server.h"

#include "admin_support.h"
#include "archive_key/archive_key.h"
#include "backup/server_dump.h"
#include "schema/archive_copy.h"
#include "schema/upgrade.h"
#include "server_admin/grants.h"
#include "store/db_error.h"
#include "store/pg_connection.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"

#include <QFileInfo>

namespace rs::admin {

using namespace rs::store;

// Gives the workstations' role the rights the program needs on the server, and no more.
int cmdGrant(const StoreSettings& s, const QString& role, QTextStream& out, QTextStream& err) {
    if (role.isEmpty())
        usageError(QStringLiteral("用法：grant 角色（工作站登录数据库服务器所用的角色）"));
    if (!onServer(s))
        return fail(err, QStringLiteral("grant 只用于数据库服务器上的数据库（设置文件中 engine=postgresql）："
                                        "加密数据库文件没有登录的角色。"));
    PgConnection db(s.server);
    const GrantSummary summary = grantWorkstationRights(db, role);
    // Full-rights tables are all tables minus read-only and no-rights ones. With 12 tables, 2
    // read-only and 1 without rights, 9 are reported.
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
    // Leftovers are printed as notes and give status 1, though the grants above were made.
    return summary.leftovers.isEmpty() ? 0 : 1;
}

// Moves the archive of the file into the empty server database of the settings.
int cmdCopy(const StoreSettings& s, const QString& to, QTextStream& out, QTextStream& err) {
    if (to != QLatin1String("postgresql"))
        usageError(QStringLiteral("用法：copy --to postgresql"));
    if (!QFileInfo::exists(s.databasePath))
        return fail(err, QStringLiteral("找不到数据库文件：%1").arg(s.databasePath));
    // A held instance lock means a program has the file open, and copy refuses.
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
        // Only a wrong key or a non-database file is explained here. Every other DbError goes to
        // the caller.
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
    // The server is connected only after every file check has passed, so each refusal above leaves
    // it untouched.
    PgConnection server(s.server);
    out << "从数据库文件 " << s.databasePath << " 复制到 " << s.server.describe() << "\n";
    out.flush();
    // Each table's row count is flushed as it finishes, so long copies show progress.
    const CopySummary summary = copyArchive(file, server, [&](const QString& table, qint64 rows) {
        out << "  " << table << "：" << rows << " 行\n";
        out.flush();
    });
    for (const QString& table : summary.skipped)
        err << "注意：数据表“" << table << "”不属于本系统的数据，没有复制。\n";
    // The copied tables belong to the login role. Workstations get rights only through a later
    // grant.
    out << "复制完毕，各表的行数已核对一致。\n"
        << "复制来的数据表属于登录的角色" << (s.server.user.isEmpty() ? QString() : u' ' + s.server.user)
        << "，工作站的角色还没有任何权限：请运行 reportstation-admin grant 工作站的角色，"
           "再把各工作站的设置改为 engine=postgresql。\n";
    return 0;
}

} // namespace rs::admin
