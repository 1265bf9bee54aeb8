/*
 * Keeps the audit trail, a table of events chained by SHA-256: each row's hash covers its own
 * fields and the previous row's hash. On a file, appendAudit reads the newest hash, picks the id,
 * computes the hash and inserts the row inside one transaction. On PostgreSQL, row changes are
 * recorded by table triggers that read transaction settings set by beginRecordedChange. Other
 * events go through a server function, and a one-row head table keeps the last id and hash.
 * recordedInsert, recordedUpdate and recordedDelete put a change and its audit row in one
 * transaction, and verifyAuditChain and the readers walk rows in id order a page at a time.
 */
#include "audit/audit_log.h"

#include "schema/schema.h"
#include "store/db_error.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <limits>
#include <pwd.h>
#include <unistd.h>

namespace rs::store {

namespace schema {
QStringList auditColumns() {
    // This order fixes the select list after id, the insert's column order and the positions 1..13
    // that rowFrom reads.
    return {QStringLiteral("时间"),     QStringLiteral("时区"), QStringLiteral("工作站"), QStringLiteral("系统用户"),
            QStringLiteral("程序用户"), QStringLiteral("动作"), QStringLiteral("表名"),   QStringLiteral("记录号"),
            QStringLiteral("之前"),     QStringLiteral("之后"), QStringLiteral("原因"),   QStringLiteral("前一哈希"),
            QStringLiteral("哈希")};
}
} // namespace schema

namespace audit {
QStringList actions() {
    // These are all the actions actionText can name. The list has sixteen entries.
    return {Store,       Modify, Delete,  Restore, Password,      LoginMode, Print, Login,
            LoginFailed, Init,   Upgrade, Copy,    RestoreBackup, PacsSend,  Rekey, RepairHead};
}

QString actionText(const QString& action) {
    static const QHash<QString, QString> texts{{Store, QStringLiteral("存储")},
                                               {Modify, QStringLiteral("修改")},
                                               {Delete, QStringLiteral("删除")},
                                               {Restore, QStringLiteral("恢复")},
                                               {Password, QStringLiteral("修改密码")},
                                               {LoginMode, QStringLiteral("切换进入方式")},
                                               {Print, QStringLiteral("打印")},
                                               {Login, QStringLiteral("登录")},
                                               {LoginFailed, QStringLiteral("登录失败")},
                                               {Init, QStringLiteral("建立数据库")},
                                               {Upgrade, QStringLiteral("升级数据库")},
                                               {Copy, QStringLiteral("复制到服务器")},
                                               {RestoreBackup, QStringLiteral("恢复备份")},
                                               {PacsSend, QStringLiteral("发送到 PACS")},
                                               {Rekey, QStringLiteral("更换密钥")},
                                               {RepairHead, QStringLiteral("修复审计链头")}};
    // An action with no entry is shown as its own text.
    return texts.value(action, action);
}
} // namespace audit

namespace {
bool& enabledFlag() {
    // This is one switch for the whole process, on by default. When it is off, appendAudit builds
    // the row but writes nothing, and beginRecordedChange sets nothing.
    static bool enabled = true;
    return enabled;
}

QString systemUser() {
    // Looked up once: the user a process runs as does not change.
    static const QString user = [] {
        const uid_t uid = ::geteuid();
        // When no account entry exists for the user id, the number itself is used.
        if (const passwd* pw = ::getpwuid(uid))
            return QString::fromLocal8Bit(pw->pw_name);
        return QString::number(uid);
    }();
    return user;
}

QString utcOffset(const QDateTime& local) {
    // For example, +28800 seconds is 480 minutes, which gives "+08:00". -12600 seconds gives
    // "-03:30".
    const int seconds = local.offsetFromUtc();
    const int minutes = std::abs(seconds) / 60;
    return QString::asprintf("%c%02d:%02d", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

void appendField(QByteArray& out, const std::optional<QString>& value) {
    // Each field is prefixed with its length, so no character inside a value can shift the fields.
    // A null is "-", an empty string is "0:", and "张" is "3:" followed by its three UTF-8 bytes.
    if (!value) {
        out += '-';
        return;
    }
    const QByteArray bytes = value->toUtf8();
    out += QByteArray::number(bytes.size());
    out += ':';
    out += bytes;
}

// A JSON string: the quote, the backslash and the control characters escaped, everything else as it is.
void appendJsonString(QString& out, const QString& text) {
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QString::asprintf("\\u%04x", unsigned(c.unicode()));
            else
                out += c;
        }
    }
    out += u'"';
}

std::optional<QString> optionalText(const Value& v) {
    return v;
}

AuditRow rowFrom(Cursor& c) {
    AuditRow row;
    // Position 0 is the id, and the columns follow in auditColumns order.
    row.id = c.integer(0);
    row.time = c.value(1).value_or(QString());
    row.utcOffset = c.value(2).value_or(QString());
    row.workstation = c.value(3).value_or(QString());
    row.systemUser = c.value(4).value_or(QString());
    row.programUser = c.value(5).value_or(QString());
    row.action = c.value(6).value_or(QString());
    row.table = c.value(7).value_or(QString());
    // storedRecordId keeps the text exactly as stored, for hashing. recordId is parsed only from
    // nonempty text, and text that is not a number parses as 0.
    row.storedRecordId = c.value(8);
    if (const Value id = c.value(8); id && !id->isEmpty())
        row.recordId = id->toLongLong();
    row.before = optionalText(c.value(9));
    row.after = optionalText(c.value(10));
    row.reason = c.value(11).value_or(QString());
    row.previousHash = c.value(12).value_or(QString());
    row.hash = c.value(13).value_or(QString());
    return row;
}

QString selectList() {
    return QStringLiteral("id, ") + schema::auditColumns().join(QStringLiteral(", "));
}

// Every row that passes the conditions, a page at a time, in id order (whatever its id: a row the table should have
// refused is read too).
template <typename Each> void pages(DbConnection& db, const QStringList& conditions, const Params& params, Each each) {
    constexpr int Page = 2000;
    // Reading starts below every possible id and continues past the last id read. This keyset
    // paging needs no offset, and a page never repeats or skips a row.
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        QStringList where{QStringLiteral("id > ?")};
        where += conditions;
        // The id bound comes first because "id > ?" is the first condition.
        Params bound{after};
        bound.insert(bound.end(), params.begin(), params.end());
        auto c = db.select(QStringLiteral("select %1 from 审计日志 where %2 order by id limit %3")
                               .arg(selectList(), where.join(QStringLiteral(" and ")))
                               .arg(Page),
                           bound);
        int read = 0;
        while (c->next()) {
            const AuditRow row = rowFrom(*c);
            after = row.id;
            ++read;
            // A callback returning false ends the whole walk, not just the page.
            if (!each(row))
                return;
        }
        // A page shorter than Page means the table has no more matching rows.
        if (read < Page)
            return;
    }
}

Param recordIdText(const AuditRow& row) {
    // A record id is stored as decimal text, or as null when there is none.
    return row.recordId ? Param(QString::number(*row.recordId)) : Param();
}

Param optionalParam(const std::optional<QString>& value) {
    return value ? Param(*value) : Param();
}

// Where the program's values are set for the row trigger, one transaction-local setting each.
bool isRowChange(const QString& action) {
    return action == audit::Store || action == audit::Modify || action == audit::Delete || action == audit::Restore ||
           action == audit::Password || action == audit::LoginMode;
}

// On a server the changed table's trigger records a row's change itself (beginRecordedChange()).
bool recordedByTrigger(DbConnection& db, const QString& action) {
    // For such actions on a server, appendAudit writes nothing and the table trigger records the
    // change instead.
    return db.engine() == Engine::PostgreSql && isRowChange(action);
}

// An event through the owner's function, which gives the row its id, time and hashes.
void appendOnServer(DbConnection& db, AuditRow& row) {
    // The server supplies id, time and both hashes. The before image is not passed to the
    // function.
    auto added =
        db.select(QStringLiteral("select id, 时间, 前一哈希, 哈希 from 审计_记录事件(?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {row.utcOffset, row.workstation, row.systemUser, row.programUser, row.action, row.table,
                   recordIdText(row), optionalParam(row.after), row.reason});
    // A call that returns no row means nothing was recorded, and that is reported as a damaged
    // head.
    if (!added->next())
        throw DbError(DbErrorKind::AuditHeadDamaged, QStringLiteral("the audit trail's event function added no row"));
    row.id = added->integer(0);
    row.time = added->value(1).value_or(QString());
    row.previousHash = added->value(2).value_or(QString());
    row.hash = added->value(3).value_or(QString());
    // The server's hash must be the one anybody recomputes from the row: otherwise the event is not recorded.
    if (row.hash != auditHash(row))
        throw DbError(DbErrorKind::Other,
                      QStringLiteral("the server's hash of audit row %1 is not the program's").arg(row.id));
}
} // namespace

SchemaPart auditSchemaPart() {
    SchemaPart part;
    part.name = QStringLiteral("audit");
    // A new database gets both tables at once. The rules are installed in finish, after every part
    // has made its tables.
    part.create = [](DbConnection& db) {
        createAuditTable(db);
        createAuditHeadTable(db);
    };
    // Last: from here on the database records every change of the tables the trail covers itself.
    part.finish = installAuditRules;
    part.steps = {
        // 3 → 4: every change is recorded in the audit trail.
        {3, [](DbConnection& db) { createAuditTable(db); }},
        // 7 → 8: on a server, the audit trail's head in a row of its own, which a workstation moves on as it
        // appends (nothing on a file).
        {7, [](DbConnection& db) { createAuditHeadTable(db); }},
        // 8 → 9: on a server the database writes the trail itself (the owner's functions and the row triggers) and
        // the workstations lose the right to write it; on both engines the trail refuses an id that is not above 0.
        {8,
         [](DbConnection& db) {
             // The rules are installed on both engines, but write rights are taken away only on a
             // server.
             installAuditRules(db);
             if (db.engine() == Engine::PostgreSql)
                 revokeAuditWrites(db);
         }},
    };
    return part;
}

void createAuditTable(DbConnection& db) {
    // The id column's definition comes from the engine, and every audit column is text.
    QStringList defs{db.idColumnDefinition()};
    for (const QString& column : schema::auditColumns())
        defs << column + QStringLiteral(" text");
    db.execute(QStringLiteral("create table 审计日志 (%1)").arg(defs.join(QStringLiteral(", "))));
    // A record's history is read by its table and id.
    db.execute(QStringLiteral("create index 审计日志_记录 on 审计日志 (表名, 记录号, id)"));
}

void createAuditHeadTable(DbConnection& db) {
    // A file has no head table.
    if (db.engine() != Engine::PostgreSql)
        return;
    // The check keeps it to one row.
    db.execute(QStringLiteral("create table 审计链头 (id integer primary key check (id = 1), 末号 bigint not null, "
                              "前一哈希 text not null, 哈希 text not null)"));
    // The head starts at id 0 with genesis hashes. syncAuditHead then moves it to the newest
    // existing row, as when an existing trail is upgraded.
    db.execute(QStringLiteral("insert into 审计链头 (id, 末号, 前一哈希, 哈希) values (1, 0, ?, ?)"),
               {AuditGenesisHash, AuditGenesisHash});
    syncAuditHead(db);
}

void syncAuditHead(DbConnection& db) {
    if (db.engine() != Engine::PostgreSql)
        return;
    // A newest row without a hash (one only an edit of the trail leaves) is followed as the genesis hash is.
    db.execute(QStringLiteral("update 审计链头 set 末号 = (select coalesce(max(id), 0) from 审计日志), "
                              "前一哈希 = coalesce((select 前一哈希 from 审计日志 order by id desc limit 1), ?), "
                              "哈希 = coalesce((select 哈希 from 审计日志 order by id desc limit 1), ?) where id = 1"),
               {AuditGenesisHash, AuditGenesisHash});
}

// Every field except the hash itself goes in, including previousHash, which is what links each row
// to the one before it.
QByteArray auditCanonicalForm(const AuditRow& row) {
    QByteArray out;
    appendField(out, QString::number(row.id));
    appendField(out, row.time);
    appendField(out, row.utcOffset);
    appendField(out, row.workstation);
    appendField(out, row.systemUser);
    appendField(out, row.programUser);
    appendField(out, row.action);
    appendField(out, row.table);
    // A row that was read hashes with its record id exactly as stored. A new row has only
    // recordId, written as a decimal, and this matches the text that the file engine's insert
    // stores.
    if (row.storedRecordId)
        appendField(out, row.storedRecordId);
    else
        appendField(out, row.recordId ? std::optional<QString>(QString::number(*row.recordId)) : std::nullopt);
    appendField(out, row.before);
    appendField(out, row.after);
    appendField(out, row.reason);
    appendField(out, row.previousHash);
    return out;
}

QString auditHash(const AuditRow& row) {
    return QString::fromLatin1(QCryptographicHash::hash(auditCanonicalForm(row), QCryptographicHash::Sha256).toHex());
}

QString rowJson(const RowImage& row, const QStringList& leaveOut) {
    // The id comes first as a number, then each column not left out, with its value as a JSON
    // string or null. For example: {"id":5,"姓名":"x","备注":null}.
    QString out = QStringLiteral("{\"id\":") + QString::number(row.id);
    for (qsizetype i = 0; i < row.columns.size(); ++i) {
        if (leaveOut.contains(row.columns[i]))
            continue;
        out += u',';
        appendJsonString(out, row.columns[i]);
        out += u':';
        const Value& v = row.values[size_t(i)];
        if (v)
            appendJsonString(out, *v);
        else
            out += QStringLiteral("null");
    }
    out += u'}';
    return out;
}

QString auditLocalTime(const QString& utcTime, const QString& utcOffset) {
    // Returns the stored UTC text unchanged when either the time or the offset does not parse.
    static const QRegularExpression offsetForm(QStringLiteral("^([+-])(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch offset = offsetForm.match(utcOffset);
    QDateTime time = QDateTime::fromString(utcTime, Qt::ISODateWithMs);
    if (!offset.hasMatch() || !time.isValid())
        return utcTime;
    // Hours times 60 plus minutes, times 60, gives seconds. A time of 02:30 UTC with an offset of
    // +08:00 is shown as 10:30:00.
    const int seconds = (offset.captured(2).toInt() * 60 + offset.captured(3).toInt()) * 60;
    time = time.toOffsetFromUtc(offset.captured(1) == QLatin1String("-") ? -seconds : seconds);
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString jsonObject(const QList<QPair<QString, QString>>& members) {
    QString out = QStringLiteral("{");
    for (const auto& [key, value] : members) {
        // Any length above the opening brace means a member is already there, so a comma is needed
        // first.
        if (out.size() > 1)
            out += u',';
        appendJsonString(out, key);
        out += u':';
        appendJsonString(out, value);
    }
    out += u'}';
    return out;
}

void setAuditEnabled(bool enabled) {
    enabledFlag() = enabled;
}

bool auditEnabled() {
    return enabledFlag();
}

QString auditHeadProblem(DbConnection& db) {
    // An empty result means either no problem or no way to check: the engine is a file, the head
    // table is missing, or the reader lacks the right to select from the head.
    if (db.engine() != Engine::PostgreSql || !db.tableExists(schema::AuditHeadTable))
        return {};
    // The workstations' role may not read it: only the owner's checks can.
    if (db.scalar(QStringLiteral("select case when has_table_privilege('审计链头', 'select') then 1 else 0 end")) == 0)
        return {};
    auto head = db.select(QStringLiteral("select 末号, 哈希 from 审计链头 where id = 1"));
    if (!head->next())
        return QStringLiteral("数据表“审计链头”中没有记录，工作站无法记录审计日志。请运行 reportstation-admin audit "
                              "repair-head。");
    const qint64 headId = head->integer(0);
    const QString headHash = head->value(1).value_or(QString());
    auto newest = db.select(QStringLiteral("select id, 哈希 from 审计日志 order by id desc limit 1"));
    const bool any = newest->next();
    const qint64 newestId = any ? newest->integer(0) : 0;
    // A newest row without a hash is compared as genesis, matching the fallback in syncAuditHead.
    const QString newestHash = any ? newest->value(1).value_or(AuditGenesisHash) : AuditGenesisHash;
    if (headId == newestId && headHash == newestHash)
        return {};
    return QStringLiteral("数据表“审计链头”记下的最后一条记录（编号 %1）与审计日志中最后的记录（编号 %2）不符："
                          "最后的记录被删除或改动过，或者审计链头被改动过；在它修复之前，工作站的改动都无法保存。"
                          "请运行 reportstation-admin audit repair-head。")
        .arg(headId)
        .arg(newestId);
}

std::optional<qint64> nextRowId(DbConnection& db, const QString& table) {
    if (table == schema::AuditTable && db.engine() == Engine::PostgreSql && db.tableExists(schema::AuditHeadTable))
        return db.scalar(QStringLiteral("select 末号 from 审计链头 where id = 1")) + 1;
    return db.nextId(table);
}

AuditRow appendAudit(DbConnection& db, const WriteContext& context, const AuditEvent& event) {
    AuditRow row;
    // The row is built in full even when nothing is written, which happens when auditing is off or
    // a trigger records the change.
    const QDateTime now = QDateTime::currentDateTime();
    // The time is stored in UTC with milliseconds, and the offset is kept separately so
    // auditLocalTime can show local time.
    row.time = now.toUTC().toString(Qt::ISODateWithMs);
    row.utcOffset = utcOffset(now);
    row.workstation = context.workstation;
    row.systemUser = systemUser();
    row.programUser = context.user;
    row.action = event.action;
    row.table = event.table;
    row.recordId = event.recordId;
    row.before = event.before;
    row.after = event.after;
    row.reason = context.reason;
    if (!enabledFlag())
        return row;
    // On a server the trigger of the changed table has recorded a row's change.
    if (recordedByTrigger(db, event.action))
        return row;
    Transaction tx(db);
    if (db.engine() == Engine::PostgreSql) {
        appendOnServer(db, row);
    } else {
        // The transaction holds the file for writing: the head read here stays the head until it commits.
        auto head = db.select(QStringLiteral("select 哈希 from 审计日志 order by id desc limit 1"));
        row.previousHash = head->next() ? head->value(0).value_or(AuditGenesisHash) : AuditGenesisHash;
        // The id is the larger of the engine's next id (1 when there is none) and the highest id
        // plus one. With a highest id of 41 and a next id of 40, the new row gets 42.
        row.id = std::max(db.nextId(schema::AuditTable).value_or(1), highestId(db, schema::AuditTable) + 1);
        // The hash is computed only now, because both the id and previousHash are part of the
        // canonical form.
        row.hash = auditHash(row);
        db.insert(schema::AuditTable, QStringList{QStringLiteral("id")} + schema::auditColumns(),
                  {row.id, row.time, row.utcOffset, row.workstation, row.systemUser, row.programUser, row.action,
                   row.table, recordIdText(row), optionalParam(row.before), optionalParam(row.after), row.reason,
                   row.previousHash, row.hash});
    }
    tx.commit();
    return row;
}

void beginRecordedChange(DbConnection& db, const WriteContext& context, const QString& action) {
    // The triggers read these settings within the change's own transaction, so the call must come
    // after the transaction begins and before the write.
    if (db.engine() != Engine::PostgreSql || !enabledFlag())
        return;
    db.setTransactionSettings({{QStringLiteral("reportstation.workstation"), context.workstation},
                               {QStringLiteral("reportstation.system_user"), systemUser()},
                               {QStringLiteral("reportstation.program_user"), context.user},
                               {QStringLiteral("reportstation.utc_offset"), utcOffset(QDateTime::currentDateTime())},
                               {QStringLiteral("reportstation.action"), action},
                               {QStringLiteral("reportstation.reason"), context.reason}});
}

bool mayRepairAuditHead(DbConnection& db) {
    return db.scalar(QStringLiteral("select case when has_table_privilege('审计链头', 'update') then 1 else 0 end")) !=
           0;
}

AuditRow repairAuditHead(DbConnection& db, const WriteContext& context) {
    if (db.engine() != Engine::PostgreSql)
        throw DbError(DbErrorKind::Other, QStringLiteral("a file has no audit head"));
    Transaction tx(db);
    // Locking the head row keeps workstations from appending while the head is rebuilt.
    auto head = db.select(QStringLiteral("select 末号, 哈希 from 审计链头 where id = 1 for update"));
    const bool had = head->next();
    // The old head is kept as "id:hash", or as a marker when the head row is missing, for the
    // audit row's after image.
    const QString before = had ? QStringLiteral("%1:%2").arg(head->integer(0)).arg(head->value(1).value_or(QString()))
                               : QStringLiteral("（无）");
    if (!had)
        db.execute(QStringLiteral("insert into 审计链头 (id, 末号, 前一哈希, 哈希) values (1, 0, ?, ?)"),
                   {AuditGenesisHash, AuditGenesisHash});
    // The head is moved to the newest row, and only then is the repair event appended, which
    // advances the head past itself.
    syncAuditHead(db);
    auto now = db.select(QStringLiteral("select 末号, 哈希 from 审计链头 where id = 1"));
    now->next();
    const QString after = QStringLiteral("%1:%2").arg(now->integer(0)).arg(now->value(1).value_or(QString()));
    const AuditRow row =
        appendAudit(db, context,
                    {audit::RepairHead, schema::AuditHeadTable, std::nullopt, std::nullopt,
                     jsonObject({{QStringLiteral("原链头"), before}, {QStringLiteral("新链头"), after}})});
    tx.commit();
    return row;
}

AuditRow appendRowChange(DbConnection& db, const WriteContext& context, const QString& action,
                         const RowChange& change) {
    AuditEvent event{action, change.table, change.id, std::nullopt, std::nullopt};
    // A row the trigger records needs no JSON of the program's.
    if (!recordedByTrigger(db, action)) {
        // A user's password digest stays out of the trail.
        const QStringList leaveOut =
            change.table == schema::UsersTable ? QStringList{QStringLiteral("密码")} : QStringList{};
        if (change.before)
            event.before = rowJson(*change.before, leaveOut);
        if (change.after)
            event.after = rowJson(*change.after, leaveOut);
    }
    return appendAudit(db, context, event);
}

RowChange recordedInsert(DbConnection& db, const WriteContext& context, const QString& table,
                         const QStringList& columns, const Params& values, std::optional<qint64> id,
                         const QString& action) {
    Transaction tx(db);
    beginRecordedChange(db, context, action);
    qint64 stored = 0;
    if (id) {
        // A given id goes first in both the columns and the values. Otherwise the engine assigns
        // the id.
        Params withId{*id};
        withId.insert(withId.end(), values.begin(), values.end());
        stored = db.insert(table, QStringList{QStringLiteral("id")} + columns, withId);
    } else {
        stored = db.insert(table, columns, values);
    }
    // The after image is built from the values passed in; the row is not read back.
    const RowChange change{table, stored, std::nullopt, rowImage(table, stored, columns, values)};
    // An empty action is recorded as Store.
    appendRowChange(db, context, action.isEmpty() ? audit::Store : action, change);
    tx.commit();
    return change;
}

WriteResult recordedUpdate(DbConnection& db, const WriteContext& context, const QString& table, qint64 id,
                           const QStringList& columns, const Params& values, RowChange* change) {
    Transaction tx(db);
    RowChange written;
    beginRecordedChange(db, context);
    const WriteResult result = updateRemembered(db, table, id, columns, values, &written);
    // A result other than Done returns before the commit, so no audit row is committed with it.
    if (result != WriteResult::Done)
        return result;
    appendRowChange(db, context, audit::Modify, written);
    tx.commit();
    if (change)
        *change = std::move(written);
    return result;
}

RowChange recordedDelete(DbConnection& db, const WriteContext& context, const QString& table, qint64 id) {
    Transaction tx(db);
    RowChange change;
    beginRecordedChange(db, context);
    deleteById(db, table, id, &change);
    appendRowChange(db, context, audit::Delete, change);
    tx.commit();
    return change;
}

AuditAnchor auditAnchor(DbConnection& db) {
    // The anchor holds the row count and the newest row's hash, which is genesis when the trail is
    // empty.
    AuditAnchor anchor;
    anchor.rows = db.scalar(QStringLiteral("select count(*) from 审计日志"));
    auto head = db.select(QStringLiteral("select 哈希 from 审计日志 order by id desc limit 1"));
    anchor.head = head->next() ? head->value(0).value_or(QString()) : AuditGenesisHash;
    return anchor;
}

QString auditHashAt(DbConnection& db, qint64 n) {
    // n counts from 1 in id order, so n = 1 means offset 0. An n beyond the count gives an empty
    // string.
    auto c = db.select(QStringLiteral("select 哈希 from 审计日志 order by id limit 1 offset ?"), {n - 1});
    return c->next() ? c->value(0).value_or(QString()) : QString();
}

ChainCheck verifyAuditChain(DbConnection& db, const std::function<void(qint64 rows)>& progress) {
    ChainCheck check;
    // The first row must name the genesis hash as its previous hash.
    check.anchor.head = AuditGenesisHash;
    pages(db, {}, {}, [&](const AuditRow& row) {
        // A previous hash that differs shows a row before it was removed, changed or moved. The
        // message gives the row's position, rows + 1.
        if (row.previousHash != check.anchor.head) {
            check.intact = false;
            check.brokenId = row.id;
            check.problem = QStringLiteral("第 %1 条记录（编号 %2）记下的前一条记录的哈希与实际的前一条记录不符："
                                           "它前面的记录被删除、改动或调换了次序。")
                                .arg(check.anchor.rows + 1)
                                .arg(row.id);
            return false;
        }
        // A hash that differs from the recomputed one shows that the row's own fields were
        // changed.
        if (auditHash(row) != row.hash) {
            check.intact = false;
            check.brokenId = row.id;
            check.problem = QStringLiteral("第 %1 条记录（编号 %2）的内容与它的哈希不符：这条记录被改动过。")
                                .arg(check.anchor.rows + 1)
                                .arg(row.id);
            return false;
        }
        check.anchor.head = row.hash;
        ++check.anchor.rows;
        // Progress is reported every 10,000 rows.
        if (progress && check.anchor.rows % 10000 == 0)
            progress(check.anchor.rows);
        return true;
    });
    // Only an intact chain goes on to the server's head check, whose message becomes the result.
    if (check.intact) {
        check.problem = auditHeadProblem(db);
        check.intact = check.problem.isEmpty();
    }
    return check;
}

void forEachAuditRow(DbConnection& db, const AuditFilter& filter, const std::function<void(const AuditRow&)>& each) {
    QStringList conditions;
    Params params;
    auto add = [&](bool present, const QString& condition, const Param& value) {
        if (!present)
            return;
        conditions << condition;
        params.push_back(value);
    };
    // Times are compared as ISO UTC text. since includes its bound and until excludes its own.
    add(!filter.since.isEmpty(), QStringLiteral("时间 >= ?"), filter.since);
    add(!filter.until.isEmpty(), QStringLiteral("时间 < ?"), filter.until);
    add(!filter.programUser.isEmpty(), QStringLiteral("程序用户 = ?"), filter.programUser);
    add(!filter.action.isEmpty(), QStringLiteral("动作 = ?"), filter.action);
    add(!filter.table.isEmpty(), QStringLiteral("表名 = ?"), filter.table);
    // The record id is compared as the decimal text that is stored.
    add(filter.recordId.has_value(), QStringLiteral("记录号 = ?"),
        filter.recordId ? QString::number(*filter.recordId) : QString());
    pages(db, conditions, params, [&](const AuditRow& row) {
        each(row);
        return true;
    });
}

std::vector<AuditRow> lastDeletesOfMissingRows(DbConnection& db, const QString& table) {
    std::vector<AuditRow> rows;
    QSet<qint64> seen;
    // table is one of the schema's constant names.
    auto c = db.select(QStringLiteral("select %1 from 审计日志 a where 表名 = ? and 动作 = ? and not exists "
                                      "(select 1 from %2 r where r.id = cast(a.记录号 as bigint)) order by id desc")
                           .arg(selectList(), table),
                       {table, audit::Delete});
    while (c->next()) {
        AuditRow row = rowFrom(*c);
        if (row.recordId && !seen.contains(*row.recordId)) {
            seen.insert(*row.recordId);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::vector<AuditRow> auditRows(DbConnection& db, const AuditFilter& filter) {
    std::vector<AuditRow> rows;
    // Every matching row is collected into memory.
    forEachAuditRow(db, filter, [&](const AuditRow& row) { rows.push_back(row); });
    return rows;
}

} // namespace rs::store
