#include "templates/template_records.h"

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
} // namespace

QStringList bodyParts(DbConnection& db, const QString& table, const QString& modality) {
    const QString where = modality.isNull() ? QString() : QStringLiteral(" where 影像分类 = ?");
    return column(db, QStringLiteral("select 部位 from %1%2 group by 部位 order by min(id)").arg(table, where),
                  modality.isNull() ? Params{} : Params{modality});
}

QStringList templateNames(DbConnection& db, const QString& table, const QString& bodyPart) {
    const QString where = bodyPart.isNull() ? QString() : QStringLiteral(" where 部位=?");
    return column(db, QStringLiteral("select 名称 from %1%2 order by id").arg(table, where),
                  bodyPart.isNull() ? Params{} : Params{bodyPart});
}

void openTemplateNamed(DbRecordset& rs, const QString& table, const QString& name) {
    rs.open(QStringLiteral("select * from %1 where 名称=? order by id limit 1").arg(table), {name});
}

void deleteTemplateRow(DbConnection& db, const QString& table, qint64 id) {
    deleteById(db, table, id);
}

} // namespace rs::templates
