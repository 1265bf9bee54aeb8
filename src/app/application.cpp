/*
 * Catches any exception that escapes an event handler in notify, writes the message to standard
 * error and shows a warning, then returns false so the event counts as unhandled and the event
 * loop goes on. The constructor installs the wheel handling for closed list boxes.
 */
#include "app/application.h"

#include "widgets/closed_combo_wheel.h"
#include "widgets/message_box.h"

#include <QWidget>
#include <cstdio>
#include <exception>

namespace rs::app {

namespace {
void report(QObject* receiver, const QString& what) {
    const QString text =
        QStringLiteral("程序内部错误，这一步操作没有完成：%1\n屏幕上的报告没有丢失，可以继续工作。").arg(what);
    std::fputs((text + u'\n').toLocal8Bit().constData(), stderr);
    // A receiver that is not a widget gives the warning no parent window.
    auto* widget = qobject_cast<QWidget*>(receiver);
    MessageBox::warning(widget ? widget->window() : nullptr, adminlog::Failure::InternalError, text);
}
} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    keepWheelOffClosedComboBoxes(*this);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report(receiver, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report(receiver, QStringLiteral("未知错误"));
    }
    return false;
}

} // namespace rs::app
