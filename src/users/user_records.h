#pragma once

#include "common/write_context.h"
#include "store/connection.h"

#include <QString>
#include <optional>
#include <vector>

namespace rs::users {

// Every SQL text of the users table and of the login mode: the windows and the admin tool call these.

struct UserRow {
    qint64 id;
    QString name;
};

// The users in ascending id order.
std::vector<UserRow> listUsers(store::DbConnection& db);
// Whether a user of exactly that name exists (the program's own comparison: exact, case-sensitive).
bool userNameTaken(store::DbConnection& db, const QString& name);
// The id of the first user of that name (the engine's comparison), if there is one.
std::optional<qint64> findUser(store::DbConnection& db, const QString& name);
// The stored digest of the first user of that name.
std::optional<QString> storedDigest(store::DbConnection& db, const QString& name);
// The changes take the WriteContext of the action, for the trail.
void addUser(store::DbConnection& db, const WriteContext& context, const QString& name, const QString& digest);
void setPassword(store::DbConnection& db, const WriteContext& context, qint64 id, const QString& digest);
// Sets the digest of the first user of that name; false when there is no such user.
bool setPasswordOfFirstNamed(store::DbConnection& db, const WriteContext& context, const QString& name,
                             const QString& digest);
// Deletes the user; throws a RowGone error when it is not there any more.
void deleteUser(store::DbConnection& db, const WriteContext& context, qint64 id);

// The login mode: one marker in the first row of the usage-control table.
struct StoredLoginMode {
    bool hasRow = false;
    QString marker;
};
StoredLoginMode readLoginMode(store::DbConnection& db);
// Writes the marker into the first row, or into a new one when there is none; makes the table first when it is
// missing, in the same transaction.
void writeLoginMode(store::DbConnection& db, const WriteContext& context, const QString& marker);
// A database without the table gets it, with password login.
void createLoginModeIfMissing(store::DbConnection& db, const WriteContext& context);

// What the stored login mode asks of the main window when it loads: whether it is direct entry, and whether the
// login window comes first (password login, unless the program was entered already in this run). A missing table
// is made with password login; a row missing or holding a value the program never writes is repaired to password
// login when the login window is asked for.
struct LoginGate {
    bool directEntry = false;
    bool askLogin = false;
};
LoginGate loginGate(store::DbConnection& db, const WriteContext& context, bool entered);

} // namespace rs::users
