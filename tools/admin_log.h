#pragma once

#include <QString>
#include <QTextStream>
#include <optional>

namespace rs::admin {

// reportstation-admin log [--since DATE]: the administrator's log, oldest first; without --since the most recent
// entries. A --since that is no date is a usage mistake: the message is returned in usage, nothing is printed.
int showAdminLog(const std::optional<QString>& since, QTextStream& out, QTextStream& err, QString& usage);

} // namespace rs::admin
