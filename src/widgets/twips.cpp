/*
 * Converts twips (1440 to the inch) to pixels and back at the primary screen's logical vertical
 * DPI, and places windows on the primary screen from positions worked out in twips. Each
 * conversion goes through the cached dpi(), and both placing functions finish with
 * keepInsideScreen, which clamps the window into the screen's available area.
 */
#include "widgets/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace rs {

namespace {
double dpi() {
    // Read once, at the first call; a missing screen or a non-positive reading falls back to 96.
    static const double value = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double d = screen ? screen->logicalDotsPerInchY() : 96.0;
        return d > 0 ? d : 96.0;
    }();
    return value;
}
} // namespace

int twipsToPixels(double twips) {
    // Rounds to the nearest pixel: at 96 DPI, 720 twips give 48 pixels.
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

void placeLeftOfCentre(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const double sw = pixelsToTwips(screen->geometry().width());
    const double sh = pixelsToTwips(screen->geometry().height());
    // Sizes go to twips and back so that the offset is added in twips, and rounding happens only
    // once, at the end.
    window->move(twipsToPixels(sw / 2 - (pixelsToTwips(window->width()) + 1152.5) / 2),
                 twipsToPixels(sh / 2 - pixelsToTwips(window->height()) / 2));
    keepInsideScreen(window);
}

void placeCentred(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect s = screen->geometry();
    window->move(s.width() / 2 - window->width() / 2, s.height() / 2 - window->height() / 2);
    keepInsideScreen(window);
}

void keepInsideScreen(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame, once the window has one, counts too: the title bar must stay reachable.
    const QRect frame = window->frameGeometry();
    const QSize size = frame.size().expandedTo(window->size());
    // Right and bottom edges are pulled in first and left and top last, so a window 2000 pixels
    // wide on a 1920-pixel area ends at x 0, not at −80.
    int x = std::min(window->x(), area.right() + 1 - size.width());
    int y = std::min(window->y(), area.bottom() + 1 - size.height());
    x = std::max(x, area.left());
    y = std::max(y, area.top());
    if (x != window->x() || y != window->y())
        window->move(x, y);
}

} // namespace rs
