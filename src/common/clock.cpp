/*
 * Gives today's date from a replaceable provider, falling back to the system clock when none is
 * set, and writes dates as yyyy-MM-dd.
 */
#include "common/clock.h"

namespace rs {

namespace {
std::function<QDate()>& provider() {
    static std::function<QDate()> p;
    return p;
}
} // namespace

QDate today() {
    return provider() ? provider()() : QDate::currentDate();
}
void setTodayProvider(std::function<QDate()> p) {
    provider() = std::move(p);
}
QString shortDate(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace rs
