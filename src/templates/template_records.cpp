/*
 * Holds the SQL of the per-modality template tables. Reads go through column(), which gathers the
 * first column of every row, with NULL read as empty text; changes go through recordedInsert,
 * recordedUpdate and recordedDelete with the action's WriteContext for the trail. The table name
 * is pasted into the SQL text, while every value is bound as a parameter.
 */
#include "templates/template_records.h"

#include "audit/audit_log.h"
#include "codes/input_code.h"
#include "schema/schema.h"
#include "store/db_error.h"

namespace rs::templates {

using namespace rs::store;

namespace {

QStringList column(DbConnection& db, const QString& sql, const Params& params) {
    QStringList values;
    auto cursor = db.select(sql, params);
    while (cursor->next())
        values << cursor->value(0).value_or(QString());
    return values;
}

// One parameter per value, in the same order.
Params toParams(const QStringList& values) {
    return Params(values.cbegin(), values.cend());
}

} // namespace

Report withTemplatePlaceholders(Report report) {
    for (Field f : {Field::Findings, Field::Diagnosis, Field::Advice, Field::Modality})
        if (report[f].isEmpty())
            report[f] = QStringLiteral("--");
    return report;
}

// The order must match schema::templateColumns(); e.g. name 胸部平扫 and body part 胸部 give the codes
// XBPS and XB.
QStringList templateColumnValues(const Report& report, const QString& name) {
    return {name,
            report.bodyPart,
            report.findings,
            report.diagnosis,
            report.advice,
            codes::MakeInputCode(codes::trimBlanks(report.templateName)),
            report.modality,
            codes::MakeInputCode(codes::trimBlanks(report.bodyPart))};
}

QStringList bodyParts(DbConnection& db, const QString& table, const QString& modality) {
    // A null modality (the default) means no filter, while an empty but non-null one filters on
    // empty text.
    const QString where = modality.isNull() ? QString() : QStringLiteral(" where 影像分类 = ?");
    // Grouping by 部位 and ordering by min(id) lists each part once, in order of its first row.
    return column(db, QStringLiteral("select 部位 from %1%2 group by 部位 order by min(id)").arg(table, where),
                  modality.isNull() ? Params{} : Params{modality});
}

QStringList templateNames(DbConnection& db, const QString& table, const QString& bodyPart) {
    const QString where = bodyPart.isNull() ? QString() : QStringLiteral(" where 部位=?");
    return column(db, QStringLiteral("select 名称 from %1%2 order by id").arg(table, where),
                  bodyPart.isNull() ? Params{} : Params{bodyPart});
}

TemplateText readTemplateNamed(DbConnection& db, const QString& table, const QString& name) {
    DbRecordset rs(db);
    // Names may repeat, so ordering by id and taking one row picks the lowest id.
    rs.open(QStringLiteral("select * from %1 where 名称=? order by id limit 1").arg(table), {name});
    if (rs.recordCount() == 0)
        throw DbError(DbErrorKind::RowGone, QStringLiteral("%1 has no template named so").arg(table));
    // The row's image is remembered so a later updateTemplate can refuse if it has changed since.
    rememberRow(db, rs.image(table));
    return {rs.field(QStringLiteral("id")).toLongLong(), rs.field(QStringLiteral("部位")),
            rs.field(QStringLiteral("表现")), rs.field(QStringLiteral("诊断"))};
}

void insertTemplate(DbConnection& db, const WriteContext& context, const QString& table, const Report& report) {
    // The stored name is trimmed on insert.
    recordedInsert(db, context, table, schema::templateColumns(),
                   toParams(templateColumnValues(report, codes::trimBlanks(report.templateName))));
}

WriteResult updateTemplate(DbConnection& db, const WriteContext& context, const QString& table, qint64 id,
                           const Report& report) {
    // The name is kept as given, blanks included, while its code is made from the trimmed name.
    return recordedUpdate(db, context, table, id, schema::templateColumns(),
                          toParams(templateColumnValues(report, report.templateName)));
}

void deleteTemplateRow(DbConnection& db, const WriteContext& context, const QString& table, qint64 id) {
    recordedDelete(db, context, table, id);
}

} // namespace rs::templates
