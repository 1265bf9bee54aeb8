/*
 * Shared window pieces: an Esc shortcut that closes a window, the common font, a banner label
 * painted once with a gradient and a title, the fixed row tops of the list windows, and
 * ReturnToMain, whose flag keeps closed() from showing the main window again after leave() or an
 * earlier closed().
 */
#include "widgets/window_look.h"

#include "widgets/navigation.h"
#include "widgets/twips.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QTimer>

namespace rs {

void closeOnEscape(QWidget* window) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setObjectName(QStringLiteral("closeOnEscape"));
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

QFont windowFont(double pointSize) {
    QFont font(QStringLiteral("AR PL UMing CN"));
    font.setPointSizeF(pointSize);
    return font;
}

QLabel* makeBanner(QWidget* parent, double left, double top, double width, double height) {
    auto* banner = new QLabel(parent);
    banner->setObjectName(QStringLiteral("Image3"));
    placeTwips(banner, left, top, width, height);
    // The pixmap takes the label's size only after placeTwips has set it, so the order of these
    // two lines matters.
    QPixmap pixmap(banner->size());
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, pixmap.width(), pixmap.height());
    gradient.setColorAt(0, QColor(40, 90, 150));
    gradient.setColorAt(1, QColor(150, 190, 225));
    p.fillRect(pixmap.rect(), gradient);
    p.setPen(Qt::white);
    p.setFont(windowFont(14));
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("影像报告工作站"));
    p.end();
    banner->setPixmap(pixmap);
    // A press on the picture moves the window like one on the background.
    banner->setAttribute(Qt::WA_TransparentForMouseEvents);
    return banner;
}

const QVector<double>& tenRowTops() {
    static const QVector<double> tops{240, 540, 840, 1155, 1455, 1755, 2055, 2355, 2670, 2970};
    return tops;
}

void ReturnToMain::leave(QWidget* window) {
    // Set before close(), so that closed(), reached from the close event, does not show the main
    // window a second time.
    m_leaving = true;
    window->close();
    nav::show(nav::Window::Main);
}

void ReturnToMain::closed() {
    if (m_leaving)
        return;
    m_leaving = true;
    // Deferred to the event loop, so the main window appears after the close has finished; the
    // lambda holds nothing of this object.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { nav::show(nav::Window::Main); });
}

} // namespace rs
