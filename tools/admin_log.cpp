/*
 * Prints the administrator's log for the log command. An optional --since text is turned into a
 * local time, and the entries from that time, or else the newest RecentEntries, go to standard
 * output one per line. When there are none, a note on standard error names where the log lives
 * (the system journal or the log file), so standard output holds only entries.
 */
#include "admin_log.h"

#include "common/admin_log.h"

#include <QDateTime>

namespace rs::admin {

namespace {
// Without --since, this many of the newest entries.
constexpr int RecentEntries = 100;

// A day (2026-12-01: from its start) or a moment (2026-12-01 08:30, 2026-12-01T08:30:00), local time.
QDateTime sinceTime(const QString& text) {
    // Tries a bare ISO day first, so "2026-12-01" means that day's start. Then it tries the two
    // space-separated forms, and last full ISO with a T. If every parse fails, the invalid result
    // makes the caller report a usage mistake.
    const QString t = text.trimmed();
    const QDate day = QDate::fromString(t, Qt::ISODate);
    if (day.isValid())
        return day.startOfDay();
    for (const QString& format : {QStringLiteral("yyyy-MM-dd HH:mm"), QStringLiteral("yyyy-MM-dd HH:mm:ss")})
        if (const QDateTime time = QDateTime::fromString(t, format); time.isValid())
            return time;
    return QDateTime::fromString(t, Qt::ISODate);
}
} // namespace

// Status 2 means a --since that no format reads. Only usage is filled in that case.
int showAdminLog(const std::optional<QString>& since, QTextStream& out, QTextStream& err, QString& usage) {
    QDateTime from;
    if (since) {
        from = sinceTime(*since);
        if (!from.isValid()) {
            usage = QStringLiteral("“%1”不是日期，请按 2026-01-05 或 2026-01-05 08:30 的样子填写。").arg(*since);
            return 2;
        }
    }
    // With a valid start time, 0 is passed in place of RecentEntries.
    const QStringList lines = adminlog::readEntries(from, from.isValid() ? 0 : RecentEntries);
    for (const QString& line : lines)
        out << line << "\n";
    if (lines.isEmpty())
        err << (adminlog::usesJournal() ? QStringLiteral("系统日志中没有本程序的记录。\n")
                                        : QStringLiteral("日志文件 %1 中没有记录。\n").arg(adminlog::logFilePath()));
    return 0;
}

} // namespace rs::admin
