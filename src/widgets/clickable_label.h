#pragma once

#include <QLabel>

namespace rs {

// A label that reports clicks and mouse drags, for list rows, the drag thumb and clickable captions.
class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();
    void pressed(QPointF globalPos);
    void moved(QPointF globalPos);
    void released(QPointF globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Moves a top-level window while the mouse is dragged on its free background.
class WindowDragger : public QObject {
public:
    explicit WindowDragger(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    bool m_pressed = false;
    QPointF m_anchor;
};

} // namespace rs
