#include "server_admin/grants.h"

#include "schema/schema.h"
#include "schema/upgrade.h"
#include "server_admin/server_queries.h"
#include "store/db_error.h"

#include <stdexcept>

namespace rs::store {

namespace {

using catalog::oneFlag;
using catalog::oneText;
using catalog::refuse;
using catalog::runFormatted;

// A name as it is written into SQL, for the statements a message shows the administrator.
QString quotedName(PgConnection& db, const QString& name) {
    return oneText(db, QStringLiteral("select quote_ident(?::text)"), {name});
}

// The sequence of table's id column; empty for a table whose rows are not numbered by the engine (the search
// tables are keyed by the case's id).
QString idSequence(PgConnection& db, const QString& table) {
    return oneText(db,
                   QStringLiteral("select case when exists (select 1 from pg_attribute where attrelid = to_regclass(?) "
                                  "and attname = 'id' and not attisdropped) then pg_get_serial_sequence(?, 'id') end"),
                   {table, table});
}

// What the workstations' role gets on a table: the rights grant gives, the writes it must not keep from elsewhere
// (none where it has them all), and the summary's list that names such a table.
struct TableRights {
    QString rights;
    QString beyond;
    QStringList GrantSummary::*list = nullptr;
};

// The version is only read (the owner's upgrade alone writes it), and so is the audit trail (the server's triggers
// and the owner's event function write it); its head is not even read; every other table written as the program
// needs.
TableRights rightsOn(const QString& table) {
    if (table == schema::VersionTable || table == schema::AuditTable)
        return {QStringLiteral("select"), QStringLiteral("INSERT, UPDATE, DELETE"), &GrantSummary::readOnly};
    if (table == schema::AuditHeadTable)
        return {QString(), QStringLiteral("SELECT, INSERT, UPDATE, DELETE"), &GrantSummary::noRights};
    return {QStringLiteral("select, insert, update, delete"), {}, nullptr};
}

// The one function of the owner's that the workstations run: the audit trail's events that change no row.
const QString EventFunction = QStringLiteral("审计_记录事件(text, text, text, text, text, text, text, text, text)");

// The rights grant gives, each read back from the server as the role holds them now.
QStringList missingRights(PgConnection& db, const QString& role, const QString& table, const QString& sequence) {
    QStringList missing;
    for (const QString& right : rightsOn(table).rights.split(QStringLiteral(", "), Qt::SkipEmptyParts))
        if (!oneFlag(db, QStringLiteral("select has_table_privilege(?, to_regclass(?), ?)"), {role, table, right}))
            missing << QStringLiteral("数据表“%1”的 %2").arg(table, right);
    if (!sequence.isEmpty())
        for (const QString& right : {QStringLiteral("usage"), QStringLiteral("select")})
            if (!oneFlag(db, QStringLiteral("select has_sequence_privilege(?, ?::regclass, ?)"),
                         {role, sequence, right}))
                missing << QStringLiteral("数据表“%1”编号计数的 %2").arg(table, right);
    return missing;
}

} // namespace

GrantSummary grantWorkstationRights(PgConnection& db, const QString& role) {
    if (role.isEmpty())
        refuse(QStringLiteral("角色名不能为空。"));
    GrantSummary summary;
    Transaction tx(db);
    {
        auto who = db.select(
            QStringLiteral("select rolsuper, rolname = current_user from pg_roles where rolname = ? limit 1"), {role});
        if (!who->next())
            refuse(QStringLiteral("数据库服务器上没有名为“%1”的角色（%2）。\n请先以数据库的超级用户建立这个角色，例如："
                                  "create role rs_workstation login password '工作站的密码'; 然后再运行 grant。")
                       .arg(role, db.location()));
        if (who->value(0) == QStringLiteral("t"))
            refuse(
                QStringLiteral("角色“%1”是超级用户，不受任何权限的限制，不能用作工作站的角色。请为工作站另建一个角色。")
                    .arg(role));
        if (who->value(1) == QStringLiteral("t"))
            refuse(QStringLiteral("角色“%1”就是运行 grant 的登录角色（数据表的所有者），不能用作工作站的角色。"
                                  "请为工作站另建一个角色。")
                       .arg(role));
    }
    summary.schema = oneText(db, QStringLiteral("select current_schema()"));
    if (summary.schema.isEmpty())
        refuse(
            QStringLiteral("数据库中没有可用的 schema：设置文件中 schema 的名称是否正确？（%1）").arg(db.location()));
    for (const QString& table : programTables())
        if (db.tableExists(table))
            summary.tables << table;
    if (!summary.tables.contains(schema::CaseTable))
        refuse(QStringLiteral("服务器上的数据库还没有本系统的数据表：%1\n请先运行 reportstation-admin init。")
                   .arg(db.location()));
    // A newer version may have tables this program does not know, which would be left without their rights.
    checkSchemaVersion(db);
    for (const QString& table : summary.tables)
        if (const TableRights limited = rightsOn(table); limited.list)
            (summary.*limited.list) << table;
    for (const QString& table : summary.tables)
        if (oneFlag(db,
                    QStringLiteral(
                        "select pg_has_role(?, relowner, 'MEMBER') from pg_class where oid = to_regclass(?) limit 1"),
                    {role, table}))
            refuse(QStringLiteral("角色“%1”是数据表“%2”的所有者，或属于所有者的角色，有删除数据表的权利，"
                                  "不能用作工作站的角色。请为工作站另建一个角色。")
                       .arg(role, table));

    // A grant on a table the login does not own gives nothing, and the server only warns.
    for (const QString& table : summary.tables)
        if (!oneFlag(db,
                     QStringLiteral("select pg_has_role(current_user, relowner, 'USAGE') from pg_class "
                                    "where oid = to_regclass(?) limit 1"),
                     {table}))
            refuse(QStringLiteral("运行 grant 的登录角色“%1”不是数据表“%2”的所有者，不能给别的角色授权。\n"
                                  "请用数据表所有者登录的设置文件运行 grant（%3）。")
                       .arg(oneText(db, QStringLiteral("select current_user")), table, db.location()));
    if (summary.tables.contains(schema::AuditTable) &&
        oneText(db, QStringLiteral("select to_regprocedure(?)::text"), {EventFunction}).isEmpty())
        refuse(
            QStringLiteral("数据库中没有记录审计事件的函数：数据库需要升级，请先运行 reportstation-admin upgrade。"));

    // The schema: its objects can be reached, nothing can be created in it.
    const bool ownsSchema =
        oneFlag(db,
                QStringLiteral(
                    "select pg_has_role(current_user, nspowner, 'USAGE') from pg_namespace where nspname = ? limit 1"),
                {summary.schema});
    if (ownsSchema)
        runFormatted(db, QStringLiteral("format('grant usage on schema %I to %I', ?::text, ?::text)"),
                     {summary.schema, role});
    if (ownsSchema &&
        oneFlag(db, QStringLiteral("select has_schema_privilege(?, ?, 'CREATE')"), {role, summary.schema}))
        runFormatted(db, QStringLiteral("format('revoke create on schema %I from %I', ?::text, ?::text)"),
                     {summary.schema, role});
    if (!oneFlag(db, QStringLiteral("select has_schema_privilege(?, ?, 'USAGE')"), {role, summary.schema}))
        refuse(
            QStringLiteral("角色“%1”不能使用 schema “%2”，而运行 grant 的登录角色不是它的所有者，不能授予这个权利。\n"
                           "请以 schema 的所有者运行：grant usage on schema %3 to %4;")
                .arg(role, summary.schema, quotedName(db, summary.schema), quotedName(db, role)));

    // The tables and their id sequences: exactly the rights the program uses, whatever the role held before.
    for (const QString& table : summary.tables) {
        runFormatted(db, QStringLiteral("format('revoke all on table %s from %I', to_regclass(?), ?::text)"),
                     {table, role});
        // The rights are the constants above.
        if (!rightsOn(table).rights.isEmpty())
            runFormatted(db,
                         QStringLiteral("format('grant %1 on table %s to %I', to_regclass(?), ?::text)")
                             .arg(rightsOn(table).rights),
                         {table, role});
        const QString sequence = idSequence(db, table);
        if (sequence.isEmpty())
            continue;
        // nextval() takes an id ahead of its row; the program reads a sequence's last value to show the next id.
        runFormatted(db, QStringLiteral("format('revoke all on sequence %s from %I', ?::regclass, ?::text)"),
                     {sequence, role});
        if (!rightsOn(table).rights.contains(QLatin1String("insert")))
            continue; // the trail's ids come from its head
        runFormatted(db, QStringLiteral("format('grant usage, select on sequence %s to %I', ?::regclass, ?::text)"),
                     {sequence, role});
    }
    // The trail's events that change no row, through the owner's function.
    if (summary.tables.contains(schema::AuditTable)) {
        runFormatted(db, QStringLiteral("format('grant execute on function %s to %I', to_regprocedure(?), ?::text)"),
                     {EventFunction, role});
        summary.functions << EventFunction.section(u'(', 0, 0);
    }

    // Read back before anything is said: a right the server did not give is no right.
    QStringList missing;
    for (const QString& table : summary.tables) {
        const QString sequence = idSequence(db, table);
        missing += missingRights(db, role, table,
                                 rightsOn(table).rights.contains(QLatin1String("insert")) ? sequence : QString());
    }
    if (summary.tables.contains(schema::AuditTable) &&
        !oneFlag(db, QStringLiteral("select has_function_privilege(?, to_regprocedure(?), 'EXECUTE')"),
                 {role, EventFunction}))
        missing << QStringLiteral("函数“%1”的 execute").arg(summary.functions.value(0));
    if (!missing.isEmpty())
        refuse(QStringLiteral("授权后读回的权限不全，角色“%1”没有得到：%2。没有授予任何权限。")
                   .arg(role, missing.join(QStringLiteral("、"))));

    // The database: no new schemas.
    const QString database = oneText(db, QStringLiteral("select current_database()"));
    if (oneFlag(db, QStringLiteral("select has_database_privilege(?, current_database(), 'CREATE')"), {role}) &&
        oneFlag(db, QStringLiteral("select pg_has_role(current_user, datdba, 'USAGE') from pg_database "
                                   "where datname = current_database() limit 1")))
        runFormatted(db, QStringLiteral("format('revoke create on database %I from %I', current_database(), ?::text)"),
                     {role});

    // What the role may still do beyond the program's needs: held through PUBLIC or another role, out of reach.
    const QString r = quotedName(db, role);
    for (const QString& table : summary.tables) {
        if (oneFlag(db,
                    QStringLiteral("select has_table_privilege(?, to_regclass(?), 'TRUNCATE, REFERENCES, TRIGGER')"),
                    {role, table}))
            summary.leftovers << QStringLiteral("角色“%1”仍然可以清空数据表“%2”或在它上面建立触发器或外键（这个权利来自"
                                                "它所属的另一个角色或 PUBLIC）。请收回那个角色的这些权利。")
                                     .arg(role, table);
        if (const QString beyond = rightsOn(table).beyond;
            !beyond.isEmpty() &&
            oneFlag(db, QStringLiteral("select has_table_privilege(?, to_regclass(?), ?)"), {role, table, beyond}))
            summary.leftovers << QStringLiteral("角色“%1”仍然可以改动数据表“%2”（这个权利来自它所属的另一个角色或 "
                                                "PUBLIC）。请收回那个角色的这个权利。")
                                     .arg(role, table);
        const QString sequence = idSequence(db, table);
        if (!sequence.isEmpty() &&
            oneFlag(db, QStringLiteral("select has_sequence_privilege(?, ?::regclass, 'UPDATE')"), {role, sequence}))
            summary.leftovers << QStringLiteral("角色“%1”仍然可以改动数据表“%2”的编号计数（这个权利来自它所属的另一个"
                                                "角色或 PUBLIC）。请收回那个角色的这个权利。")
                                     .arg(role, table);
    }
    if (oneFlag(db, QStringLiteral("select has_schema_privilege(?, ?, 'CREATE')"), {role, summary.schema}))
        summary.leftovers << QStringLiteral("角色“%1”仍然可以在 schema “%2”中建立数据表（这个权利来自 PUBLIC 或它所属的"
                                            "另一个角色）。请以 schema 的所有者运行：revoke create on schema %3 from "
                                            "public; 必要时也对那个角色运行。")
                                 .arg(role, summary.schema, quotedName(db, summary.schema));
    if (oneFlag(db, QStringLiteral("select has_database_privilege(?, current_database(), 'CREATE')"), {role}))
        summary.leftovers << QStringLiteral("角色“%1”仍然可以在数据库“%2”中建立 schema。请以数据库的所有者运行：revoke "
                                            "create on database %3 from %4; 这个权利来自 PUBLIC 或另一个角色时，"
                                            "也要从那里收回。")
                                 .arg(role, database, quotedName(db, database), r);
    tx.commit();
    return summary;
}

QStringList rolesWithRights(PgConnection& db) {
    QStringList roles;
    auto c =
        db.select(QStringLiteral("select distinct a.grantee::regrole::text from pg_class c, aclexplode(c.relacl) a "
                                 "where c.oid = to_regclass(?) and a.grantee <> c.relowner and a.grantee <> 0 "
                                 "order by 1"),
                  {schema::CaseTable});
    while (c->next())
        roles << c->value(0).value_or(QString());
    return roles;
}

} // namespace rs::store
