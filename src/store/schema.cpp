/*
 * Names the archive's tables and text columns, creates them, and keeps a one-row count of cases in
 * 病例统计 so that the count need not scan X光病例. createSchema creates every table in one transaction,
 * then calls ensureArchiveIndexes in a second one. That second step adds the two indexes and the
 * count table with its insert and delete triggers. caseCount and caseTableStats read that count
 * and fall back to counting the rows when its row is absent.
 */
#include "schema.h"

#include "connection.h"

namespace rs::store {

namespace schema {
// This order is the column order createSchema gives the case table.
QStringList caseColumns() {
    return {QStringLiteral("姓名"),     QStringLiteral("性别"),     QStringLiteral("年龄"),
            QStringLiteral("身份证号"), QStringLiteral("检查日期"), QStringLiteral("报告日期"),
            QStringLiteral("审核日期"), QStringLiteral("报告医师"), QStringLiteral("审核医师"),
            QStringLiteral("医院"),     QStringLiteral("名称"),     QStringLiteral("部位"),
            QStringLiteral("表现"),     QStringLiteral("诊断"),     QStringLiteral("建议"),
            QStringLiteral("编码"),     QStringLiteral("影像分类"), QStringLiteral("部位编码")};
}

QStringList templateColumns() {
    return {QStringLiteral("名称"), QStringLiteral("部位"), QStringLiteral("表现"),     QStringLiteral("诊断"),
            QStringLiteral("建议"), QStringLiteral("编码"), QStringLiteral("影像分类"), QStringLiteral("部位编码")};
}

// Each of these tables is created with templateColumns().
QStringList templateTables() {
    return {QStringLiteral("X光模板"),  QStringLiteral("CT模板"),   QStringLiteral("MR模板"),
            QStringLiteral("彩超模板"), QStringLiteral("心电模板"), QStringLiteral("脑超模板"),
            QStringLiteral("化验模板")};
}

// Each pair is a table and its name column; createSchema adds 权限, 备注 and 编码 after it.
QList<DirectoryTable> directoryTables() {
    return {{PhysiciansTable, QStringLiteral("医师姓名")},
            {HospitalsTable, QStringLiteral("医院名称")},
            {ClinicalDoctorsTable, QStringLiteral("医师姓名")}};
}
} // namespace schema

namespace {
void createTable(DbConnection& db, const QString& table, const QStringList& textColumns) {
    // Every table gets an autoincrement integer key named id, and all other columns are text.
    QStringList defs{QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const QString& column : textColumns)
        defs << column + QStringLiteral(" text");
    db.execute(QStringLiteral("create table %1 (%2)").arg(table, defs.join(QStringLiteral(", "))));
}
} // namespace

qint64 caseCount(DbConnection& db) {
    auto cursor = db.select(QStringLiteral("select 数量 from 病例统计 where id=1"));
    // Without row 1 of the count table, the count comes from scanning X光病例.
    if (cursor->next())
        return cursor->integer(0);
    return db.scalar(QStringLiteral("select count(*) from X光病例"));
}

CaseTableStats caseTableStats(DbConnection& db) {
    // Each subquery is answered from the key or a one-row table; min() and max() in one select would scan.
    auto c = db.select(QStringLiteral("select (select 数量 from 病例统计 where id=1), (select min(id) from X光病例), "
                                      "(select max(id) from X光病例), "
                                      "(select seq from sqlite_sequence where name='X光病例')"));
    CaseTableStats stats;
    // An empty result leaves every field at its default.
    if (!c->next())
        return stats;
    // A NULL count means the count row is missing, so caseCount() answers instead.
    stats.count = c->value(0) ? c->integer(0) : caseCount(db);
    stats.firstId = c->integer(1);
    stats.lastId = c->integer(2);
    // sqlite_sequence has no row for the table until something was inserted; its seq is the last
    // id handed out, so a seq of 41 gives a nextId of 42.
    if (c->value(3))
        stats.nextId = c->integer(3) + 1;
    return stats;
}

void ensureArchiveIndexes(DbConnection& db) {
    const bool hasCount = db.tableExists(QStringLiteral("病例统计"));
    const qint64 present =
        db.scalar(QStringLiteral("select count(*) from sqlite_master where name in ('X光病例_编码', 'X光病例_序号')"));
    // Both indexes and the count table present means nothing is left to do; otherwise the index
    // statements can run again because of if not exists.
    if (hasCount && present == 2)
        return;
    Transaction tx(db);
    // The code search reads the code and the name of every case; an index holding both is a fraction of the table.
    db.execute(QStringLiteral("create index if not exists X光病例_编码 on X光病例(编码, 姓名)"));
    // The ids alone, in order, for placing the list's rows without reading the cases.
    db.execute(QStringLiteral("create index if not exists X光病例_序号 on X光病例(id)"));
    // The count table is seeded with the current count before the triggers exist, and from then on
    // each insert and delete on X光病例 moves row 1 by one; the triggers are made only together with
    // the table.
    if (!hasCount) {
        db.execute(QStringLiteral("create table 病例统计 (id INTEGER PRIMARY KEY, 数量 INTEGER NOT NULL)"));
        db.execute(QStringLiteral("insert into 病例统计 (id, 数量) values (1, (select count(*) from X光病例))"));
        db.execute(QStringLiteral("create trigger 病例统计_存储 after insert on X光病例 "
                                  "begin update 病例统计 set 数量 = 数量 + 1 where id = 1; end"));
        db.execute(QStringLiteral("create trigger 病例统计_删除 after delete on X光病例 "
                                  "begin update 病例统计 set 数量 = 数量 - 1 where id = 1; end"));
    }
    tx.commit();
}

void createUsageControlTable(DbConnection& db) {
    // The engine's form of "id Int Identity (1,1) PRIMARY KEY, 进入状态 text (20)".
    db.execute(QStringLiteral("create table 使用控制 (id INTEGER PRIMARY KEY AUTOINCREMENT, 进入状态 text(20))"));
}

void createSchema(DbConnection& db) {
    Transaction tx(db);
    createTable(db, schema::CaseTable, schema::caseColumns());
    for (const QString& table : schema::templateTables())
        createTable(db, table, schema::templateColumns());
    for (const auto& dir : schema::directoryTables())
        createTable(db, dir.table,
                    {dir.nameColumn, QStringLiteral("权限"), QStringLiteral("备注"), QStringLiteral("编码")});
    createTable(db, schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")});
    createUsageControlTable(db);
    // One row holding PasswordLoginMarker goes into the new usage control table.
    db.insert(schema::UsageControlTable, {QStringLiteral("进入状态")}, {QString::fromLatin1(PasswordLoginMarker)});
    tx.commit();
    // Runs after the commit, in a transaction of its own; on the freshly made, empty case table it
    // seeds the count with 0.
    ensureArchiveIndexes(db);
}

} // namespace rs::store
