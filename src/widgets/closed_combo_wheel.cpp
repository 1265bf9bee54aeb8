#include "widgets/closed_combo_wheel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>

namespace rs {

namespace {

class ClosedComboWheel final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        // An open list is a popup window of its own: the wheel over it goes to the list, never to the box.
        if (!qobject_cast<QComboBox*>(watched))
            return false;
        // Not accepted: the toolkit hands the wheel on to the box's parent.
        event->ignore();
        return true;
    }
};

} // namespace

void keepWheelOffClosedComboBoxes(QCoreApplication& application) {
    application.installEventFilter(new ClosedComboWheel(&application));
}

} // namespace rs
