#include "schema.h"

#include "connection.h"

namespace rs::store {

namespace schema {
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

QStringList templateTables() {
    return {QStringLiteral("X光模板"),  QStringLiteral("CT模板"),   QStringLiteral("MR模板"),
            QStringLiteral("彩超模板"), QStringLiteral("心电模板"), QStringLiteral("脑超模板"),
            QStringLiteral("化验模板")};
}

QList<DirectoryTable> directoryTables() {
    return {{PhysiciansTable, QStringLiteral("医师姓名")},
            {HospitalsTable, QStringLiteral("医院名称")},
            {ClinicalDoctorsTable, QStringLiteral("医师姓名")}};
}
} // namespace schema

namespace {
void createTable(DbConnection& db, const QString& table, const QStringList& textColumns) {
    QStringList defs{QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const QString& column : textColumns)
        defs << column + QStringLiteral(" text");
    db.execute(QStringLiteral("create table %1 (%2)").arg(table, defs.join(QStringLiteral(", "))));
}
} // namespace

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
    db.insert(schema::UsageControlTable, {QStringLiteral("进入状态")}, {QString::fromLatin1(PasswordLoginMarker)});
    tx.commit();
}

} // namespace rs::store
