/*
 * Adds users, changes their passwords and sets the login mode, each on a database opened for
 * writing, which is upgraded first if it is an older file. cmdUser checks the name twice. The
 * first check comes before the password is asked for, so a wrong name fails without a prompt. The
 * second runs inside a transaction with the users table locked, right before addUser or
 * setPassword.
 */
#include "admin_users.h"

#include "admin_support.h"
#include "schema/schema.h"
#include "users/password_digest.h"
#include "users/user_records.h"

namespace rs::admin {

using namespace rs::store;

// args[0] picks add or passwd and args[1] is the name. Adding fails on an existing name, passwd on
// a missing one.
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
    // The password is read and digested before the transaction, so no lock is held while someone
    // types.
    const QString digest = users::PasswordDigest(readNewPassword(in, err));
    // Looked up again inside the write: the program may have changed the users meanwhile.
    Transaction tx(*db);
    // The lock keeps another writer from changing the users between this lookup and the write
    // below.
    db->lockTable(schema::UsersTable);
    existing = users::findUser(*db, name);
    if (adding && existing)
        return fail(err, QStringLiteral("用户名已经存在：%1").arg(name));
    if (!adding && !existing)
        return fail(err, QStringLiteral("没有这个用户：%1").arg(name));
    // The admin tool has no program user: the trail names the system user who ran it.
    const WriteContext context = WriteContext::atThisWorkstation();
    // After the checks above, existing is set only for passwd and holds that user's id; for add it
    // is empty.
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
    // The marker written depends only on the mode; everything else about the write is left to
    // writeLoginMode.
    const QString marker = QString::fromLatin1(password ? PasswordLoginMarker : DirectEntryMarker);
    auto db = openForWriting(s, out);
    users::writeLoginMode(*db, WriteContext::atThisWorkstation(), marker);
    out << (password ? "登录方式：使用密码进入系统\n" : "登录方式：用户直接进入系统\n");
    return 0;
}

} // namespace rs::admin
