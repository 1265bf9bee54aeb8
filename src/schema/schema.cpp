#include "schema/schema.h"

#include "store/connection.h"
#include "store/db_error.h"

namespace rs::store {

namespace {
void createTable(DbConnection& db, const QString& table, const QStringList& textColumns) {
    QStringList defs{db.idColumnDefinition()};
    for (const QString& column : textColumns)
        defs << column + QStringLiteral(" text");
    db.execute(QStringLiteral("create table %1 (%2)").arg(table, defs.join(QStringLiteral(", "))));
}
} // namespace

qint64 caseCount(DbConnection& db) {
    auto cursor = db.select(QStringLiteral("select 数量 from %1 where id=1").arg(schema::CaseCountTable));
    if (cursor->next())
        return cursor->integer(0);
    return db.scalar(QStringLiteral("select count(*) from X光病例"));
}

CaseTableStats caseTableStats(DbConnection& db) {
    // Each subquery is answered from the key or a one-row table; min() and max() in one select would scan.
    auto c = db.select(QStringLiteral("select (select 数量 from %1 where id=1), (select min(id) from X光病例), "
                                      "(select max(id) from X光病例), %2")
                           .arg(schema::CaseCountTable, db.lastIdExpression(schema::CaseTable)));
    CaseTableStats stats;
    if (!c->next())
        return stats;
    stats.count = c->value(0) ? c->integer(0) : caseCount(db);
    stats.firstId = c->integer(1);
    stats.lastId = c->integer(2);
    if (c->value(3))
        stats.nextId = c->integer(3) + 1;
    return stats;
}

namespace {
// The code-search index and the case count with the triggers that keep it, inside the caller's transaction.
void addArchiveIndexes(DbConnection& db) {
    if (db.engine() == Engine::PostgreSql) {
        // Two workstations starting on an older database at once must not both add them.
        db.lockKey(730105);
        // No index on the code or the name: the server's index entries are limited to a part of a page, and every
        // text, however long, must be stored. The code search reads the table (in parallel where the server may).
        if (db.tableExists(schema::CaseCountTable))
            return;
        // A database without the case table lacks its tables, whatever right to add them the login has or lacks.
        if (!db.tableExists(schema::CaseTable)) {
            QString database;
            if (auto c = db.select(QStringLiteral("select current_database()")); c->next())
                database = c->value(0).value_or(QString());
            throw DbError::withArgs(DbErrorKind::NoSuchTable, {database, schema::CaseTable}, {}, schema::CaseTable);
        }
        db.execute(QStringLiteral("create table 病例统计 (id integer primary key, 数量 bigint not null)"));
        // Statement triggers: a store of many rows at once (a copy) changes the count once.
        db.execute(QStringLiteral(
            "create function 病例统计_计数() returns trigger language plpgsql set search_path from current as $$ "
            "begin "
            "if tg_op = 'INSERT' then update 病例统计 set 数量 = 数量 + (select count(*) from 新行) where id = 1; "
            "else update 病例统计 set 数量 = 数量 - (select count(*) from 旧行) where id = 1; "
            "end if; "
            "return null; "
            "end $$"));
        // The triggers first: they lock the case table against stores until the count below is committed.
        db.execute(QStringLiteral("create trigger 病例统计_存储 after insert on X光病例 referencing new table as 新行 "
                                  "for each statement execute function 病例统计_计数()"));
        db.execute(QStringLiteral("create trigger 病例统计_删除 after delete on X光病例 referencing old table as 旧行 "
                                  "for each statement execute function 病例统计_计数()"));
        db.execute(QStringLiteral("insert into 病例统计 (id, 数量) values (1, (select count(*) from X光病例))"));
        return;
    }
    const bool hasCount = db.tableExists(schema::CaseCountTable);
    // The code search reads the code and the name of every case; an index holding both is a fraction of the table.
    db.execute(QStringLiteral("create index if not exists X光病例_编码 on X光病例(编码, 姓名)"));
    // The ids alone, in order, for placing the list's rows without reading the cases.
    db.execute(QStringLiteral("create index if not exists X光病例_序号 on X光病例(id)"));
    if (!hasCount) {
        db.execute(QStringLiteral("create table 病例统计 (id INTEGER PRIMARY KEY, 数量 INTEGER NOT NULL)"));
        db.execute(QStringLiteral("insert into 病例统计 (id, 数量) values (1, (select count(*) from X光病例))"));
        db.execute(QStringLiteral("create trigger 病例统计_存储 after insert on X光病例 "
                                  "begin update 病例统计 set 数量 = 数量 + 1 where id = 1; end"));
        db.execute(QStringLiteral("create trigger 病例统计_删除 after delete on X光病例 "
                                  "begin update 病例统计 set 数量 = 数量 - 1 where id = 1; end"));
    }
}

bool hasArchiveIndexes(DbConnection& db) {
    if (!db.tableExists(schema::CaseCountTable))
        return false;
    if (db.engine() == Engine::PostgreSql)
        return true;
    return db.scalar(QStringLiteral(
               "select count(*) from sqlite_master where name in ('X光病例_编码', 'X光病例_序号')")) == 2;
}
} // namespace

void ensureArchiveIndexes(DbConnection& db) {
    if (hasArchiveIndexes(db))
        return;
    Transaction tx(db);
    addArchiveIndexes(db);
    tx.commit();
}

void createUsageControlTable(DbConnection& db) {
    // The engine's form of "id Int Identity (1,1) PRIMARY KEY, 进入状态 text (20)".
    db.execute(QStringLiteral("create table 使用控制 (%1, 进入状态 %2)").arg(db.idColumnDefinition(), db.textType(20)));
}

QStringList missingTables(DbConnection& db) {
    QStringList needed{schema::CaseTable, schema::UsersTable};
    needed += schema::templateTables();
    for (const auto& dir : schema::directoryTables())
        needed << dir.table;
    QStringList missing;
    for (const QString& table : needed)
        if (!db.tableExists(table))
            missing << table;
    return missing;
}

SchemaPart coreSchemaPart() {
    SchemaPart part;
    part.name = QStringLiteral("core");
    part.create = [](DbConnection& db) {
        createTable(db, schema::CaseTable, schema::caseColumns());
        for (const QString& table : schema::templateTables())
            createTable(db, table, schema::templateColumns());
        for (const auto& dir : schema::directoryTables())
            createTable(db, dir.table,
                        {dir.nameColumn, QStringLiteral("权限"), QStringLiteral("备注"), QStringLiteral("编码")});
        createTable(db, schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")});
        createUsageControlTable(db);
        createDraftsTable(db);
    };
    part.finish = [](DbConnection& db) {
        db.insert(schema::UsageControlTable, {QStringLiteral("进入状态")}, {QString::fromLatin1(PasswordLoginMarker)});
        addArchiveIndexes(db);
        createVersionTable(db);
        writeSchemaVersion(db, CurrentSchemaVersion);
    };
    part.steps = {
        // 1 → 2: the database records its version.
        {1, [](DbConnection& db) { createVersionTable(db); }},
        // 2 → 3: the report being written is kept as a draft.
        {2, [](DbConnection& db) { createDraftsTable(db); }},
    };
    return part;
}

SchemaPart dicomSchemaPart() {
    SchemaPart part;
    part.name = QStringLiteral("dicom");
    part.create = createDicomTables;
    part.steps = {
        // 4 → 5: the DICOM identifiers of the cases and the outbox of the reports for the PACS.
        {4, [](DbConnection& db) { createDicomTables(db); }},
    };
    return part;
}

void createDraftsTable(DbConnection& db) {
    // One row per workstation and user: a few rows in all, read without an index.
    createTable(db, schema::DraftsTable, schema::draftColumns());
}

void createDicomTables(DbConnection& db) {
    createTable(db, schema::DicomStudyTable, schema::dicomStudyColumns());
    createTable(db, schema::DicomOutboxTable, schema::dicomOutboxColumns());
    db.execute(QStringLiteral("create index DICOM检查_病例 on DICOM检查(病例号)"));
    db.execute(QStringLiteral("create index DICOM发送_病例 on DICOM发送(病例号)"));
    db.execute(QStringLiteral("create index DICOM发送_状态 on DICOM发送(状态, 下次尝试)"));
}

int schemaVersion(DbConnection& db) {
    if (!db.tableExists(schema::VersionTable))
        return 1;
    auto c = db.select(QStringLiteral("select 版本 from 数据库版本 where id = 1"));
    const qint64 version = c->next() && c->value(0) ? c->integer(0) : 0;
    if (version < 1)
        throw DbError(DbErrorKind::Other, QStringLiteral("数据表“数据库版本”中没有数据库的版本。"));
    return int(version);
}

void createVersionTable(DbConnection& db) {
    // The check keeps it to one row.
    db.execute(
        QStringLiteral("create table 数据库版本 (id integer primary key check (id = 1), 版本 integer not null)"));
}

void writeSchemaVersion(DbConnection& db, int version) {
    if (db.execute(QStringLiteral("update 数据库版本 set 版本 = ? where id = 1"), {version}) == 0)
        db.execute(QStringLiteral("insert into 数据库版本 (id, 版本) values (1, ?)"), {version});
}

qint64 highestId(DbConnection& db, const QString& table) {
    return db.scalar(QStringLiteral("select coalesce(max(id), 0) from %1").arg(table));
}

} // namespace rs::store
