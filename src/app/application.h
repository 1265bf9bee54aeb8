#pragma once

#include <QApplication>

namespace rs::app {

// The program's application object. Every event of every window enters the program through notify(), so this is
// the one place where a fault that escaped a handler is caught: the user is told, the window and the report on
// screen stay, and the program goes on instead of ending. It also keeps the mouse wheel off closed list boxes in
// every window (widgets/closed_combo_wheel.h).
class Application final : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace rs::app
