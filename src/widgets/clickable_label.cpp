/*
 * Two mouse helpers. ClickableLabel turns its mouse events into signals that carry global
 * positions. WindowDragger filters a window's own mouse events to drag the window.
 */
#include "widgets/clickable_label.h"

#include <QMouseEvent>

namespace rs {

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    emit pressed(event->globalPosition());
    event->accept();
}
void ClickableLabel::mouseMoveEvent(QMouseEvent* event) {
    emit moved(event->globalPosition());
    event->accept();
}
void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    emit released(event->globalPosition());
    // clicked is emitted only when the release lands inside the label, so pressing and then
    // dragging off gives no click.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
    event->accept();
}

WindowDragger::WindowDragger(QWidget* window) : QObject(window), m_window(window) {
    window->installEventFilter(this);
}

bool WindowDragger::eventFilter(QObject* watched, QEvent* event) {
    // Events for any other object pass through untouched.
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_pressed = true;
        // The anchor is in the window's own coordinates. If a press at (10,10) is followed by a
        // move to (15,10), the window shifts 5 right, and the cursor sits near (10,10) again.
        m_anchor = static_cast<QMouseEvent*>(event)->position();
        return true;
    case QEvent::MouseMove:
        if (m_pressed) {
            const QPointF delta = static_cast<QMouseEvent*>(event)->position() - m_anchor;
            m_window->move(m_window->pos() + delta.toPoint());
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        return true;
    default:
        break;
    }
    return false;
}

} // namespace rs
