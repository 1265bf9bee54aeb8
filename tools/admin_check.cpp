/*
 * Implements the check command. On a server, setup::checkServerArchive judges the database and its
 * refusal or problems become the failure text. For an archive file, the command opens the file,
 * then checks for damage, missing tables and the schema version in that order, stopping at the
 * first failure. A sound database gets a summary line, a note when it still uses the built-in
 * password, and either upgrade advice or the search index's state.
 */
#include "admin_check.h"

#include "admin_search.h"
#include "admin_support.h"
#include "archive_key/archive_key.h"
#include "schema/upgrade.h"
#include "setup/archive_check.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/pg_connection.h"
#include "store/sqlcipher_connection.h"

namespace rs::admin {

using namespace rs::store;

namespace {

// How a database's version stands beside the program's, for check.
QString versionNote(int version) {
    // Any version other than the current one is described as older and needing an upgrade.
    if (version == CurrentSchemaVersion)
        return QStringLiteral("版本 %1").arg(version);
    return QStringLiteral("版本 %1，比本程序的版本 %2 旧，需要升级").arg(version).arg(CurrentSchemaVersion);
}

// What the server can say about the archive's soundness (setup::checkServerArchive), with the search index's state.
int cmdCheckOnServer(const StoreSettings& s, QTextStream& out, QTextStream& err) {
    PgConnection db(s.server);
    const setup::ServerCheck check = setup::checkServerArchive(db, s.server.describe());
    if (!check.refusal.isEmpty())
        return fail(err, check.refusal);
    if (!check.problems.isEmpty())
        return fail(err, QStringLiteral("数据库检查未通过：\n%1").arg(check.problems.join(u'\n')));
    out << "数据库完好：" << s.server.describe() << "（" << check.cases << " 个病例；" << versionNote(check.version)
        << "；" << db.serverVersion().section(u',', 0, 0) << "）\n";
    // Search index state is reported only for a current schema; an older one gets upgrade advice
    // instead.
    if (check.version < CurrentSchemaVersion)
        out << "请以数据表的所有者运行 reportstation-admin upgrade 升级数据库，然后再运行 grant，工作站才能使用它。\n";
    else
        out << searchIndexNote(db) << "\n";
    return 0;
}

} // namespace

int cmdCheck(const StoreSettings& s, QTextStream& out, QTextStream& err) {
    if (onServer(s))
        return cmdCheckOnServer(s, out, err);
    std::unique_ptr<SqlCipherConnection> db;
    try {
        db = openArchiveFile(s, OpenOptions{false, true});
    } catch (const DbError& e) {
        // Errors other than NotADatabase propagate. So does NotADatabase when no fingerprint file
        // gives a key note.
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
    // An archive keyed with the built-in password is still reported sound, with a hint to rekey
    // it.
    if (archiveKey(s) == StoreSettings::defaultPassword())
        out << "这个数据库用程序内置的密码加密；可以用 reportstation-admin rekey 给它一个自己的密钥。\n";
    if (version < CurrentSchemaVersion)
        out << "程序打开它时会先在旁边留一份备份，再自动升级；也可以现在运行 reportstation-admin upgrade。\n";
    else
        out << searchIndexNote(*db) << "\n";
    return 0;
}

} // namespace rs::admin
