#pragma once

#include "store/connection.h"
#include "store/recordset.h"

#include <QString>
#include <QStringList>

namespace rs::templates {

// Every SQL text of the template tables (one per modality).

// The distinct body parts of table in the order they first occur; with a modality, only of its rows.
QStringList bodyParts(store::DbConnection& db, const QString& table, const QString& modality = {});
// The template names of table in ascending id order; with a body part, only of that part.
QStringList templateNames(store::DbConnection& db, const QString& table, const QString& bodyPart = {});
// Opens rs on the first template of that name.
void openTemplateNamed(store::DbRecordset& rs, const QString& table, const QString& name);
// Deletes the template; throws a RowGone error when it is not there any more.
void deleteTemplateRow(store::DbConnection& db, const QString& table, qint64 id);

} // namespace rs::templates
