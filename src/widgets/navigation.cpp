/*
 * Keeps three function-local statics: window factories keyed by the enum's int value, a guarded
 * pointer to the main window, and an optional end handler. show runs the registered factory and
 * answers what it makes, revealMain shows and activates the stored main window, and endProgram
 * passes the status to the handler when one is set and otherwise exits the process.
 */
#include "widgets/navigation.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <cstdlib>

namespace rs::nav {

namespace {
QHash<int, std::function<QWidget*()>>& factories() {
    static QHash<int, std::function<QWidget*()>> f;
    return f;
}
QPointer<QWidget>& mainWindow() {
    // QPointer clears itself when the widget is destroyed, so revealMain answers nullptr once the
    // main window is gone.
    static QPointer<QWidget> w;
    return w;
}
std::function<void(int)>& endHandler() {
    static std::function<void(int)> h;
    return h;
}
} // namespace

void registerWindow(Window window, std::function<QWidget*()> factory) {
    // QHash::insert replaces any factory already registered for the same window.
    factories().insert(int(window), std::move(factory));
}

QWidget* show(Window window) {
    const auto it = factories().constFind(int(window));
    if (it == factories().constEnd())
        return nullptr;
    return (*it)();
}

void setMainWindow(QWidget* window) {
    mainWindow() = window;
}

QWidget* revealMain() {
    QWidget* w = mainWindow();
    if (!w)
        return nullptr;
    w->show();
    w->activateWindow();
    return w;
}

void setEndProgramHandler(std::function<void(int)> handler) {
    endHandler() = std::move(handler);
}

void endProgram(int status) {
    if (endHandler()) {
        endHandler()(status);
        return;
    }
    std::exit(status);
}

} // namespace rs::nav
