// The audit trail's rules kept by the database itself: on a server the row triggers and the owner's functions that
// write every row of the trail (docs/audit.md, "How rows are added"); on both engines the checks of the table.
#include "audit/audit_log.h"
#include "schema/schema.h"
#include "store/connection.h"
#include "store/db_error.h"

namespace rs::store {

namespace {

// The SQL texts below contain no question mark: the connection would take it for a parameter. The helpers run
// with the search path of the owner's functions that call them.

// A text's part of the canonical form (auditCanonicalForm): its length in UTF-8 bytes, ':' and the text, or '-'.
// In a UTF-8 database (as the program's are: their tables' names are Chinese) a text's bytes are its UTF-8 bytes,
// and the function is an immutable expression the server writes into its caller's; else it converts.
const char* const FieldFunction = R"SQL(
create or replace function 审计_字段(t text) returns text language sql %1 as $$
select case when t is null then '-' else octet_length(%2)::text || ':' || t end
$$)SQL";

// A text as a JSON string as the program writes it (rowJson): the quote, the backslash and the control characters
// escaped (\n, \r, \t, else \u00xx), everything else as it is. NULL for NULL.
const char* const JsonTextFunction = R"SQL(
create or replace function 审计_json文字(t text) returns text language plpgsql immutable strict as $$
declare
    i integer;
begin
    t := replace(replace(t, E'\\', E'\\\\'), '"', E'\\"');
    t := replace(replace(replace(t, chr(10), E'\\n'), chr(13), E'\\r'), chr(9), E'\\t');
    if t ~ '[\x01-\x1f]' then
        for i in 1..31 loop
            t := replace(t, chr(i), E'\\u' || lpad(to_hex(i), 4, '0'));
        end loop;
    end if;
    return '"' || t || '"';
end $$)SQL";

// A row as JSON as the program writes it: {"id":…, then every column in the table's order}, the column named
// leave_out left out. The server's own JSON of a row is that text, except that it writes a backspace and a form
// feed as \b and \f; a row that may hold one (or leaves a column out) is written column by column.
const char* const RowJsonFunction = R"SQL(
create or replace function 审计_行json(j json, leave_out text) returns text language plpgsql immutable as $$
declare
    t text := j::text;
begin
    if leave_out is null and strpos(t, E'\\b') = 0 and strpos(t, E'\\f') = 0 then
        return t;
    end if;
    return (select '{' || string_agg(case when e.key = 'id' then '"id":' || e.value
                                          else 审计_json文字(e.key) || ':' || coalesce(审计_json文字(e.value), 'null')
                                     end, ',' order by e.n) || '}'
            from json_each_text(j) with ordinality as e(key, value, n)
            where e.key is distinct from leave_out);
end $$)SQL";

// Appends one row. One statement moves the head on: it takes the head's row lock, the next id and the hash over the
// canonical form (from the head's own values, which the statement reads under that lock). The newest row, read by a
// statement of its own (it sees every row committed before the lock was had), must be the one the head named. Then
// the row goes in. The time is the server's. The statements of both functions that append, from their variables
// a_时区 … a_原因 into w_id, w_时间, w_前一哈希 and w_哈希 (the row trigger runs them itself: one call less on every
// change).
const char* const AppendStatements = R"SQL(
    w_时间 := to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"');
    update 审计链头 h set 末号 = h.末号 + 1, 前一哈希 = h.哈希,
            哈希 = encode(sha256(convert_to(审计_字段((h.末号 + 1)::text) || 审计_字段(w_时间) || 审计_字段(a_时区)
                || 审计_字段(a_工作站) || 审计_字段(a_系统用户) || 审计_字段(a_程序用户) || 审计_字段(a_动作)
                || 审计_字段(a_表名) || 审计_字段(a_记录号) || 审计_字段(a_之前) || 审计_字段(a_之后)
                || 审计_字段(a_原因) || 审计_字段(h.哈希), 'UTF8')), 'hex')
        where h.id = 1 returning h.末号, h.前一哈希, h.哈希 into w_id, w_前一哈希, w_哈希;
    if not found then
        raise exception 'the audit trail has no head' using errcode = 'RS001';
    end if;
    select a.id, a.哈希 into w_newest, w_newest_hash from 审计日志 a order by a.id desc limit 1;
    if coalesce(w_newest, 0) <> w_id - 1 or coalesce(w_newest_hash, repeat('0', 64)) <> w_前一哈希 then
        raise exception 'the audit trail''s head names row %, the newest row is %', w_id - 1, coalesce(w_newest, 0)
            using errcode = 'RS001';
    end if;
    insert into 审计日志 (id, 时间, 时区, 工作站, 系统用户, 程序用户, 动作, 表名, 记录号, 之前, 之后, 原因, 前一哈希, 哈希)
        values (w_id, w_时间, a_时区, a_工作站, a_系统用户, a_程序用户, a_动作, a_表名, a_记录号, a_之前, a_之后, a_原因,
                w_前一哈希, w_哈希);
)SQL";

// The variables the statements above work on.
const char* const AppendVariables = R"SQL(
    w_newest bigint;
    w_newest_hash text;
    w_id bigint;
    w_时间 text;
    w_前一哈希 text;
    w_哈希 text;
)SQL";

const char* const AppendFunction = R"SQL(
create or replace function 审计_写入(a_时区 text, a_工作站 text, a_系统用户 text, a_程序用户 text, a_动作 text,
    a_表名 text, a_记录号 text, a_之前 text, a_之后 text, a_原因 text,
    out id bigint, out 时间 text, out 前一哈希 text, out 哈希 text)
language plpgsql security definer set search_path = %1, pg_temp as $$
declare %2
begin %3
    id := w_id;
    时间 := w_时间;
    前一哈希 := w_前一哈希;
    哈希 := w_哈希;
end $$)SQL";

// The one way a workstation adds a row itself: an event that changes no row (a print, a login, a refused login, a
// send to the PACS). The owner's own events (init, upgrade, copy, repair-head) are refused to anyone else.
const char* const EventFunction = R"SQL(
create or replace function 审计_记录事件(p_时区 text, p_工作站 text, p_系统用户 text, p_程序用户 text,
    p_动作 text, p_表名 text, p_记录号 text, p_之后 text, p_原因 text,
    out id bigint, out 时间 text, out 前一哈希 text, out 哈希 text)
language plpgsql security definer set search_path = %1, pg_temp as $$
declare
    r record;
begin
    if p_动作 is null or not (p_动作 in ('print', 'login', 'login-failed', 'pacs-send')
            or (p_动作 in ('init', 'upgrade', 'copy', 'repair-head')
                and pg_has_role(session_user, (select c.relowner from pg_class c
                                               where c.oid = '审计日志'::regclass), 'MEMBER'))) then
        raise exception 'the audit trail records no event %', p_动作 using errcode = '42501';
    end if;
    select * into r from 审计_写入(p_时区, p_工作站, p_系统用户, p_程序用户, p_动作, coalesce(p_表名, ''),
                                 p_记录号, null, p_之后, coalesce(p_原因, ''));
    id := r.id;
    时间 := r.时间;
    前一哈希 := r.前一哈希;
    哈希 := r.哈希;
end $$)SQL";

// The row trigger of every table the trail covers, given the table's name as the program spells it (the server
// keeps its ASCII letters in small letters). What only the program knows comes in transaction-local settings
// (set by beginRecordedChange()); the action and the reason are taken once. A change without them is recorded as
// made outside the program: the server's client address, the login role and the client program's name.
const char* const TriggerFunction = R"SQL(
create or replace function 审计_行改动() returns trigger
language plpgsql security definer set search_path = %1, pg_temp as $$
declare %2
    v_工作站 text := current_setting('reportstation.workstation', true);
    v_系统用户 text;
    v_程序用户 text;
    v_时区 text;
    v_原因 text;
    v_动作 text;
    v_之前 text;
    v_之后 text;
    v_id bigint;
    v_leave text;
    a_时区 text;
    a_工作站 text;
    a_系统用户 text;
    a_程序用户 text;
    a_动作 text;
    a_表名 text := tg_argv[0];
    a_记录号 text;
    a_之前 text;
    a_之后 text;
    a_原因 text;
begin
    if coalesce(v_工作站, '') = '' then
        v_工作站 := coalesce(host(inet_client_addr()), 'local');
        v_系统用户 := session_user;
        v_程序用户 := '';
        v_时区 := to_char(now(), 'TZH:TZM');
        v_原因 := '在本程序之外改动（' || coalesce(current_setting('application_name', true), '') || '）';
        v_动作 := '';
    else
        v_系统用户 := coalesce(current_setting('reportstation.system_user', true), '');
        v_程序用户 := coalesce(current_setting('reportstation.program_user', true), '');
        v_时区 := coalesce(current_setting('reportstation.utc_offset', true), '');
        v_原因 := coalesce(current_setting('reportstation.reason', true), '');
        v_动作 := coalesce(current_setting('reportstation.action', true), '');
        if v_原因 <> '' then
            perform set_config('reportstation.reason', '', true);
        end if;
        if v_动作 <> '' then
            perform set_config('reportstation.action', '', true);
        end if;
    end if;
    if tg_op = 'DELETE' then
        v_id := old.id;
    else
        v_id := new.id;
    end if;
    if tg_table_name = '注册用户' then
        v_leave := '密码';
    end if;
    if tg_table_name = '使用控制' and tg_op <> 'DELETE' then
        -- The login mode: the marker before and after.
        if tg_op = 'UPDATE' then
            v_之前 := '{"进入状态":' || 审计_json文字(coalesce(row_to_json(old) ->> '进入状态', '')) || '}';
        end if;
        v_之后 := '{"进入状态":' || 审计_json文字(coalesce(row_to_json(new) ->> '进入状态', '')) || '}';
        v_动作 := coalesce(nullif(v_动作, ''), 'login-mode');
    elsif tg_table_name = '注册用户' and tg_op = 'UPDATE' and row_to_json(old)::jsonb - '密码' = row_to_json(new)::jsonb - '密码' then
        -- A password set: which user, never the digest.
        v_之后 := 审计_行json(row_to_json(old), v_leave);
        v_动作 := coalesce(nullif(v_动作, ''), 'password');
    else
        -- The server's JSON of the row as it is, where it is the program's (审计_行json).
        if tg_op <> 'INSERT' then
            v_之前 := row_to_json(old)::text;
            if v_leave is not null or strpos(v_之前, E'\\b') > 0 or strpos(v_之前, E'\\f') > 0 then
                v_之前 := 审计_行json(row_to_json(old), v_leave);
            end if;
        end if;
        if tg_op <> 'DELETE' then
            v_之后 := row_to_json(new)::text;
            if v_leave is not null or strpos(v_之后, E'\\b') > 0 or strpos(v_之后, E'\\f') > 0 then
                v_之后 := 审计_行json(row_to_json(new), v_leave);
            end if;
        end if;
        if v_动作 = '' then
            v_动作 := case tg_op when 'INSERT' then 'store' when 'UPDATE' then 'modify' else 'delete' end;
        end if;
    end if;
    a_时区 := v_时区;
    a_工作站 := v_工作站;
    a_系统用户 := v_系统用户;
    a_程序用户 := v_程序用户;
    a_动作 := v_动作;
    a_记录号 := v_id::text;
    a_之前 := v_之前;
    a_之后 := v_之后;
    a_原因 := v_原因;
    %3
    return null;
end $$)SQL";

const QString TriggerName = QStringLiteral("审计_行");

QString quotedSchema(DbConnection& db) {
    auto c = db.select(QStringLiteral("select quote_ident(current_schema())"));
    const QString schema = c->next() ? c->value(0).value_or(QString()) : QString();
    if (schema.isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("the connection has no current schema"));
    return schema;
}

// The server's checks of the trail's rows: what the chain and its readers could not see is never stored. Added
// "not valid" to a table that has rows: the rows already there are the chain's to judge (audit verify).
void addServerChecks(DbConnection& db) {
    const QList<QPair<QString, QString>> checks{
        {QStringLiteral("审计日志_编号"), QStringLiteral("id > 0")},
        {QStringLiteral("审计日志_哈希"), QStringLiteral("coalesce(哈希 ~ '^[0-9a-f]{64}$' and 前一哈希 ~ "
                                                         "'^[0-9a-f]{64}$', false)")},
        {QStringLiteral("审计日志_时间"),
         QStringLiteral(R"(coalesce(时间 ~ '^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$', false))")}};
    for (const auto& [name, condition] : checks) {
        db.execute(QStringLiteral("alter table 审计日志 drop constraint if exists %1").arg(name));
        db.execute(QStringLiteral("alter table 审计日志 add constraint %1 check (%2) not valid").arg(name, condition));
    }
}

void addFileChecks(DbConnection& db) {
    for (const QString& event : {QStringLiteral("insert"), QStringLiteral("update")})
        db.execute(QStringLiteral("create trigger if not exists 审计日志_编号_%1 before %1 on 审计日志 "
                                  "when new.id <= 0 begin select raise(abort, '审计日志的编号必须大于 0'); end")
                       .arg(event));
}

} // namespace

QStringList auditedTables() {
    QStringList tables{schema::CaseTable};
    tables += schema::templateTables();
    for (const auto& dir : schema::directoryTables())
        tables << dir.table;
    tables << schema::UsersTable << schema::UsageControlTable;
    return tables;
}

void installAuditRules(DbConnection& db) {
    if (db.engine() != Engine::PostgreSql) {
        addFileChecks(db);
        return;
    }
    const QString schemaName = quotedSchema(db);
    const bool utf8 =
        db.scalar(QStringLiteral("select case when current_setting('server_encoding') = 'UTF8' then 1 else 0 end")) ==
        1;
    db.execute(QString::fromUtf8(FieldFunction)
                   .arg(utf8 ? QStringLiteral("immutable") : QStringLiteral("stable"),
                        utf8 ? QStringLiteral("t") : QStringLiteral("convert_to(t, 'UTF8')")));
    db.execute(QString::fromUtf8(JsonTextFunction));
    db.execute(QString::fromUtf8(RowJsonFunction));
    const QString variables = QString::fromUtf8(AppendVariables);
    const QString statements = QString::fromUtf8(AppendStatements);
    db.execute(QString::fromUtf8(AppendFunction).arg(schemaName, variables, statements));
    db.execute(QString::fromUtf8(EventFunction).arg(schemaName));
    db.execute(QString::fromUtf8(TriggerFunction).arg(schemaName, variables, statements));
    // Nobody but the owner runs them, until grant gives the workstations the event function.
    for (const QString& function :
         {QStringLiteral("审计_字段(text)"), QStringLiteral("审计_json文字(text)"),
          QStringLiteral("审计_行json(json, text)"),
          QStringLiteral("审计_写入(text, text, text, text, text, text, text, text, text, text)"),
          QStringLiteral("审计_记录事件(text, text, text, text, text, text, text, text, text)"),
          QStringLiteral("审计_行改动()")})
        db.execute(QStringLiteral("revoke all on function %1 from public").arg(function));
    for (const QString& table : auditedTables()) {
        db.execute(QStringLiteral("drop trigger if exists %1 on %2").arg(TriggerName, table));
        db.execute(QStringLiteral("create trigger %1 after insert or update or delete on %2 for each row "
                                  "execute function 审计_行改动('%3')")
                       .arg(TriggerName, table, table));
    }
    addServerChecks(db);
}

void revokeAuditWrites(DbConnection& db) {
    // The statements are written by the server, every name quoted by it.
    auto c = db.select(QStringLiteral(
        "select format('revoke %s on table %s from %s', case when c.oid = '审计链头'::regclass then 'all' "
        "else 'insert, update, delete, truncate, references, trigger' end, c.oid::regclass, "
        "case when a.grantee = 0 then 'public' else quote_ident(g.rolname) end) "
        "from pg_class c cross join lateral aclexplode(c.relacl) a left join pg_roles g on g.oid = a.grantee "
        "where c.oid in ('审计日志'::regclass, '审计链头'::regclass) and a.grantee <> c.relowner "
        "group by c.oid, a.grantee, g.rolname"));
    QStringList statements;
    while (c->next())
        statements << c->value(0).value_or(QString());
    for (const QString& statement : statements)
        db.execute(statement);
}

void setRowAuditTriggers(DbConnection& db, bool enabled) {
    if (db.engine() != Engine::PostgreSql)
        return;
    for (const QString& table : auditedTables())
        db.execute(QStringLiteral("alter table %1 %2 trigger %3")
                       .arg(table, enabled ? QStringLiteral("enable") : QStringLiteral("disable"), TriggerName));
}

void removeAuditRules(DbConnection& db) {
    if (db.engine() != Engine::PostgreSql) {
        for (const QString& event : {QStringLiteral("insert"), QStringLiteral("update")})
            db.execute(QStringLiteral("drop trigger if exists 审计日志_编号_%1").arg(event));
        return;
    }
    for (const QString& table : auditedTables())
        db.execute(QStringLiteral("drop trigger if exists %1 on %2").arg(TriggerName, table));
    for (const QString& name :
         {QStringLiteral("审计日志_编号"), QStringLiteral("审计日志_哈希"), QStringLiteral("审计日志_时间")})
        db.execute(QStringLiteral("alter table 审计日志 drop constraint if exists %1").arg(name));
    db.execute(QStringLiteral("drop function if exists 审计_行改动(), 审计_记录事件(text, text, text, text, text, "
                              "text, text, text, text), 审计_写入(text, text, text, text, text, text, text, text, "
                              "text, text), 审计_行json(json, text), 审计_json文字(text), 审计_字段(text)"));
}

} // namespace rs::store
