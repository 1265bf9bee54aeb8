/*
 * Builds the table and column name lists from the schema constants. Each function returns a fresh
 * list on every call. archiveTables() concatenates these lists in a fixed sequence, and
 * programTables() extends that result rather than repeating it, so a table added to
 * archiveTables() also shows up in programTables().
 */
#include "store/tables.h"

namespace rs::store {

namespace schema {
// The last eight names here are exactly templateColumns(), in the same order, so a template row's
// columns line up with the tail of a case row.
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

// The physicians and clinical doctors tables share the name column 医師姓名, so a name column does not
// identify its table; callers must pair it with the table.
QList<DirectoryTable> directoryTables() {
    return {{PhysiciansTable, QStringLiteral("医师姓名")},
            {HospitalsTable, QStringLiteral("医院名称")},
            {ClinicalDoctorsTable, QStringLiteral("医师姓名")}};
}
QStringList draftColumns() {
    return {QStringLiteral("工作站"), QStringLiteral("用户"), QStringLiteral("时间"), QStringLiteral("内容")};
}
QStringList dicomStudyColumns() {
    return {QStringLiteral("病例号"),      QStringLiteral("患者ID"),      QStringLiteral("检查号"),
            QStringLiteral("检查实例UID"), QStringLiteral("序列实例UID"), QStringLiteral("患者姓名"),
            QStringLiteral("性别"),        QStringLiteral("出生日期")};
}
QStringList dicomOutboxColumns() {
    return {QStringLiteral("病例号"),   QStringLiteral("实例UID"),  QStringLiteral("实例号"),
            QStringLiteral("对象"),     QStringLiteral("PDF"),      QStringLiteral("状态"),
            QStringLiteral("尝试次数"), QStringLiteral("下次尝试"), QStringLiteral("认领者"),
            QStringLiteral("认领到"),   QStringLiteral("原因"),     QStringLiteral("建立时间"),
            QStringLiteral("发送时间")};
}
QStringList searchTables() {
    return {CaseSummaryTable, WordIndexTable, CodeIndexTable, IndexProgressTable, WaitingWordsTable};
}
} // namespace schema

// Order: the case table, the seven template tables, the three directory tables, then users, usage
// control, drafts, audit and the two DICOM tables. That makes seventeen tables in all.
QStringList archiveTables() {
    QStringList tables{schema::CaseTable};
    tables += schema::templateTables();
    for (const auto& dir : schema::directoryTables())
        tables << dir.table;
    tables << schema::UsersTable << schema::UsageControlTable << schema::DraftsTable << schema::AuditTable;
    tables << schema::DicomStudyTable << schema::DicomOutboxTable;
    return tables;
}

// The seventeen archive tables plus case count, version and audit head, with the five search
// tables appended as a whole list, give twenty-five.
QStringList programTables() {
    QStringList tables = archiveTables();
    tables << schema::CaseCountTable << schema::VersionTable << schema::AuditHeadTable << schema::searchTables();
    return tables;
}

} // namespace rs::store
