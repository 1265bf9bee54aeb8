#pragma once

#include "common/report.h"
#include "store/connection.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace rs::cases {

// The drafts table (schema::DraftsTable): the report a workstation's user is writing and has not stored, kept so
// that it can be offered again after a crash or a power cut. Every SQL text of the table is here. A workstation's
// user has at most one draft; each save replaces it.

// The workstation a draft belongs to: this computer's host name.
QString thisWorkstation();

struct Draft {
    Report report;
    QString templateTable; // the modality option's template table the report was written with
    QDateTime savedAt;     // UTC; invalid when the stored time cannot be read
};

// The draft's content as it is stored: a JSON object of the report's fields under their Chinese names, and the
// template table. Reading tolerates fields it does not know and misses none: an absent field is empty.
QString draftContent(const Report& report, const QString& templateTable);
// Nothing when the text is no JSON object.
std::optional<Draft> draftFromContent(const QString& content);

// Saves the draft of (workstation, user) in one transaction, replacing the one before.
void saveDraft(store::DbConnection& db, const QString& workstation, const QString& user, const Report& report,
               const QString& templateTable, const QDateTime& savedAt);
// The draft of (workstation, user), or nothing when there is none or its content cannot be read.
std::optional<Draft> readDraft(store::DbConnection& db, const QString& workstation, const QString& user);
// Removes the draft of (workstation, user); nothing happens when there is none.
void deleteDraft(store::DbConnection& db, const QString& workstation, const QString& user);

} // namespace rs::cases
