#pragma once

#include "store/connection.h"

#include <QTextStream>

namespace rs::admin {

// reportstation-admin pacs send --case ID: puts the stored case's report into the outbox (unless it waits there
// already) and sends what waits for it now.
int pacsSend(store::DbConnection& db, qint64 caseId, QTextStream& out, QTextStream& err);
// reportstation-admin pacs outbox [--all]: what waits for the PACS and why (--all: what was sent too).
int pacsOutbox(store::DbConnection& db, bool all, QTextStream& out, QTextStream& err);

} // namespace rs::admin
