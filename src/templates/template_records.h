#pragma once

#include "common/report.h"
#include "common/write_context.h"
#include "store/connection.h"
#include "store/recordset.h"

#include <QString>
#include <QStringList>

namespace rs::templates {

// The template tables (one per modality): every SQL text of them, and the one road of each kind of change.

// Empty findings, diagnosis, advice and modality get "--".
Report withTemplatePlaceholders(Report report);
// The eight stored columns (schema::templateColumns()) of the report as a template called name; the codes of the
// template name and the body part are made here.
QStringList templateColumnValues(const Report& report, const QString& name);

// The distinct body parts of table in the order they first occur; with a modality, only of its rows.
QStringList bodyParts(store::DbConnection& db, const QString& table, const QString& modality = {});
// The template names of table in ascending id order; with a body part, only of that part.
QStringList templateNames(store::DbConnection& db, const QString& table, const QString& bodyPart = {});

// What choosing a template puts on screen.
struct TemplateText {
    qint64 id = 0;
    QString bodyPart;
    QString findings;
    QString diagnosis;
};
// The first template of that name, remembered for a later modify; throws a RowGone error when there is none.
TemplateText readTemplateNamed(store::DbConnection& db, const QString& table, const QString& name);

// The changes take the WriteContext of the action, for the trail.
// Adds the report as a template, its name without blanks at the ends, in one transaction.
void insertTemplate(store::DbConnection& db, const WriteContext& context, const QString& table, const Report& report);
// Writes the report into the template, only while it still holds what was read through db.
store::WriteResult updateTemplate(store::DbConnection& db, const WriteContext& context, const QString& table, qint64 id,
                                  const Report& report);
// Deletes the template; throws a RowGone error when it is not there any more.
void deleteTemplateRow(store::DbConnection& db, const WriteContext& context, const QString& table, qint64 id);

} // namespace rs::templates
