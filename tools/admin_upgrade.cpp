#include "admin_upgrade.h"

#include "admin_support.h"
#include "archive_key/archive_key.h"
#include "backup/server_dump.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "server_admin/grants.h"
#include "store/pg_connection.h"
#include "store/sqlcipher_connection.h"

namespace rs::admin {

using namespace rs::store;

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

} // namespace rs::admin
