#include "users/user_records.h"

#include "store/recordset.h"
#include "store/schema.h"

namespace rs::users {

using namespace rs::store;

std::vector<UserRow> listUsers(DbConnection& db) {
    std::vector<UserRow> rows;
    auto cursor = db.select(QStringLiteral("select id, 用户名 from 注册用户 order by id"));
    while (cursor->next())
        rows.push_back({cursor->integer(0), cursor->value(1).value_or(QString())});
    return rows;
}

bool userNameTaken(DbConnection& db, const QString& name) {
    auto cursor = db.select(QStringLiteral("select 用户名 from 注册用户 order by id"));
    while (cursor->next())
        if (cursor->value(0) == name)
            return true;
    return false;
}

std::optional<qint64> findUser(DbConnection& db, const QString& name) {
    const qint64 id = db.scalar(QStringLiteral("select id from 注册用户 where 用户名=? order by id"), {name}, 0);
    return id ? std::optional<qint64>(id) : std::nullopt;
}

std::optional<QString> storedDigest(DbConnection& db, const QString& name) {
    // The name is bound as a parameter: no typed text can change the query.
    auto cursor = db.select(QStringLiteral("select 密码 from 注册用户 where 用户名=? order by id limit 1"), {name});
    if (!cursor->next())
        return std::nullopt;
    return cursor->value(0).value_or(QString());
}

void addUser(DbConnection& db, const QString& name, const QString& digest) {
    db.insert(schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")}, {name, digest});
}

void setPassword(DbConnection& db, qint64 id, const QString& digest) {
    db.execute(QStringLiteral("update 注册用户 set 密码=? where id=?"), {digest, id});
}

bool setPasswordOfFirstNamed(DbConnection& db, const QString& name, const QString& digest) {
    return db.execute(QStringLiteral("update 注册用户 set 密码=? where id=(select id from 注册用户 where 用户名=? "
                                     "order by id limit 1)"),
                      {digest, name}) == 1;
}

void deleteUser(DbConnection& db, qint64 id) {
    deleteById(db, schema::UsersTable, id);
}

StoredLoginMode readLoginMode(DbConnection& db) {
    auto cursor = db.select(QStringLiteral("select 进入状态 from 使用控制 order by id limit 1"));
    StoredLoginMode mode;
    mode.hasRow = cursor->next();
    if (mode.hasRow)
        mode.marker = cursor->value(0).value_or(QString());
    return mode;
}

void writeLoginMode(DbConnection& db, const QString& marker) {
    Transaction tx(db);
    if (!db.tableExists(schema::UsageControlTable))
        createUsageControlTable(db);
    const qint64 first = db.scalar(QStringLiteral("select id from 使用控制 order by id limit 1"), {}, 0);
    if (first)
        db.execute(QStringLiteral("update 使用控制 set 进入状态=? where id=?"), {marker, first});
    else
        db.insert(schema::UsageControlTable, {QStringLiteral("进入状态")}, {marker});
    tx.commit();
}

void createLoginModeIfMissing(DbConnection& db) {
    if (!db.tableExists(schema::UsageControlTable))
        writeLoginMode(db, QString::fromLatin1(PasswordLoginMarker));
}

} // namespace rs::users
