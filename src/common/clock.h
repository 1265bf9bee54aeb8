#pragma once

#include <QDate>
#include <QString>
#include <functional>

namespace rs {

// Today's date, through one seam so tests can fix it.
QDate today();
void setTodayProvider(std::function<QDate()> provider); // empty restores the system clock
// The short date form of every date field and placeholder: 2026-12-12 (unambiguous, sorts, reads in China).
QString shortDate(const QDate& date);
inline QString todayText() {
    return shortDate(today());
}

} // namespace rs
