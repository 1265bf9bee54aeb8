/*
 * Converts twips to pixels and back, using the primary screen's vertical logical DPI for both
 * axes. The DPI is read once per process and falls back to 96.
 */
#include "twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace rs {

namespace {
double dpi() {
    // This is a function-local static, so it is computed on the first call only. A later change of
    // screen or DPI is not seen.
    static const double value = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double d = screen ? screen->logicalDotsPerInchY() : 96.0;
        return d > 0 ? d : 96.0;
    }();
    return value;
}
} // namespace

int twipsToPixels(double twips) {
    // For example, 1440 twips at 96 DPI give 96 pixels and 720 twips at 120 DPI give 60. lround
    // rounds halves away from zero.
    return int(std::lround(twips * dpi() / 1440.0));
}
double pixelsToTwips(int pixels) {
    return pixels * 1440.0 / dpi();
}
QRect twipsRect(double left, double top, double width, double height) {
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height));
}
void placeTwips(QWidget* widget, double left, double top, double width, double height) {
    widget->setGeometry(twipsRect(left, top, width, height));
}

} // namespace rs
