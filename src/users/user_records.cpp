/*
 * Holds the SQL for the registered-users table and the login-mode row, and each function takes an
 * open DbConnection from its caller. Reads return plain values. Writes take the caller's
 * WriteContext and pair each change with an audit entry, through recordedInsert, recordedDelete,
 * or beginRecordedChange followed by appendAudit inside a Transaction. The login-mode functions
 * build on one another: loginGate calls createLoginModeIfMissing, which calls writeLoginMode,
 * which reads the old marker through readLoginMode before changing it.
 */
#include "users/user_records.h"

#include "audit/audit_log.h"
#include "schema/schema.h"
#include "store/recordset.h"

namespace rs::users {

using namespace rs::store;

// Rows come back in ascending id order, and a null name becomes an empty QString.
std::vector<UserRow> listUsers(DbConnection& db) {
    std::vector<UserRow> rows;
    auto cursor = db.select(QStringLiteral("select id, 用户名 from 注册用户 order by id"));
    while (cursor->next())
        rows.push_back({cursor->integer(0), cursor->value(1).value_or(QString())});
    return rows;
}

bool userNameTaken(DbConnection& db, const QString& name) {
    // Every name is fetched and compared here in C++, so the match is exact and case-sensitive
    // whatever the engine's own text comparison would do; findUser, by contrast, leaves the
    // comparison to the engine.
    auto cursor = db.select(QStringLiteral("select 用户名 from 注册用户 order by id"));
    while (cursor->next())
        if (cursor->value(0) == name)
            return true;
    return false;
}

std::optional<qint64> findUser(DbConnection& db, const QString& name) {
    // A result of 0 is read as no user and gives nullopt. With several users of the same name,
    // order by id makes the lowest id win.
    const qint64 id = db.scalar(QStringLiteral("select id from 注册用户 where 用户名=? order by id"), {name}, 0);
    return id ? std::optional<qint64>(id) : std::nullopt;
}

std::optional<QString> storedDigest(DbConnection& db, const QString& name) {
    // The name is bound as a parameter: no typed text can change the query.
    auto cursor = db.select(QStringLiteral("select 密码 from 注册用户 where 用户名=? order by id limit 1"), {name});
    // No row gives nullopt, while a row with a null digest gives an empty QString, so the two
    // cases stay apart.
    if (!cursor->next())
        return std::nullopt;
    return cursor->value(0).value_or(QString());
}

void addUser(DbConnection& db, const WriteContext& context, const QString& name, const QString& digest) {
    // The trail records the user without the digest (appendRowChange leaves it out).
    recordedInsert(db, context, schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")}, {name, digest});
}

void setPassword(DbConnection& db, const WriteContext& context, qint64 id, const QString& digest) {
    Transaction tx(db);
    // The row is read before the update so the audit entry can describe the user as it was; when
    // the row is missing there is no old image.
    const std::optional<RowImage> before = readRow(db, schema::UsersTable, id);
    beginRecordedChange(db, context, audit::Password);
    // When the update touches any count of rows other than one, this returns before appendAudit
    // and tx.commit, so no audit entry is written for it.
    if (db.execute(QStringLiteral("update 注册用户 set 密码=? where id=?"), {digest, id}) != 1)
        return;
    // Which user's password changed, never the digest.
    appendAudit(db, context,
                {audit::Password, schema::UsersTable, id, std::nullopt,
                 before ? std::optional<QString>(rowJson(*before, {QStringLiteral("密码")})) : std::nullopt});
    tx.commit();
}

bool setPasswordOfFirstNamed(DbConnection& db, const WriteContext& context, const QString& name,
                             const QString& digest) {
    // The lookup and setPassword, which opens its own Transaction, both run under this outer
    // transaction, and this one is committed only after setPassword returns.
    Transaction tx(db);
    const std::optional<qint64> id = findUser(db, name);
    if (!id)
        return false;
    setPassword(db, context, *id, digest);
    tx.commit();
    return true;
}

void deleteUser(DbConnection& db, const WriteContext& context, qint64 id) {
    recordedDelete(db, context, schema::UsersTable, id);
}

StoredLoginMode readLoginMode(DbConnection& db) {
    auto cursor = db.select(QStringLiteral("select 进入状态 from 使用控制 order by id limit 1"));
    StoredLoginMode mode;
    mode.hasRow = cursor->next();
    if (mode.hasRow)
        mode.marker = cursor->value(0).value_or(QString());
    return mode;
}

void writeLoginMode(DbConnection& db, const WriteContext& context, const QString& marker) {
    Transaction tx(db);
    if (!db.tableExists(schema::UsageControlTable))
        createUsageControlTable(db);
    // Read before the write so the audit entry can hold the previous marker; when hasRow is false
    // the entry has no old value.
    const StoredLoginMode before = readLoginMode(db);
    // 0 means the table has no row yet; in that case the id returned by the insert becomes the row
    // the audit entry names.
    qint64 first = db.scalar(QStringLiteral("select id from 使用控制 order by id limit 1"), {}, 0);
    beginRecordedChange(db, context, audit::LoginMode);
    if (first)
        db.execute(QStringLiteral("update 使用控制 set 进入状态=? where id=?"), {marker, first});
    else
        first = db.insert(schema::UsageControlTable, {QStringLiteral("进入状态")}, {marker});
    const QString column = QStringLiteral("进入状态");
    appendAudit(db, context,
                {audit::LoginMode, schema::UsageControlTable, first,
                 before.hasRow ? std::optional<QString>(jsonObject({{column, before.marker}})) : std::nullopt,
                 jsonObject({{column, marker}})});
    tx.commit();
}

void createLoginModeIfMissing(DbConnection& db, const WriteContext& context) {
    if (!db.tableExists(schema::UsageControlTable))
        writeLoginMode(db, context, QString::fromLatin1(PasswordLoginMarker));
}

LoginGate loginGate(DbConnection& db, const WriteContext& context, bool entered) {
    const QString password = QString::fromLatin1(PasswordLoginMarker);
    const QString direct = QString::fromLatin1(DirectEntryMarker);
    createLoginModeIfMissing(db, context);
    // Read only after createLoginModeIfMissing, so the table exists here; with no row the marker
    // is a default-constructed QString.
    const QString marker = readLoginMode(db).marker;
    LoginGate gate;
    gate.directEntry = marker == direct;
    // A run that has already entered, or direct entry, returns with askLogin false and writes
    // nothing. For example, entered false with the password marker skips the repair and just sets
    // askLogin.
    if (entered || gate.directEntry)
        return gate;
    if (marker != password) {
        // No row, or a value the program never writes: ask for a password, and repair the row.
        writeLoginMode(db, context, password);
    }
    gate.askLogin = true;
    return gate;
}

} // namespace rs::users
