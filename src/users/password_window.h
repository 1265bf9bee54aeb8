#pragma once

#include "widgets/window_look.h"

#include <QWidget>

class QLineEdit;

namespace rs::users {

// The change-password window: the logged-in user replaces his own password.
class Form6 final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Form6)
public:
    explicit Form6(QWidget* parent = nullptr);

    // Places the window in the middle of the screen and opens the database; a failure is reported.
    bool load();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void confirm();
    void clearBoxes();

    QLineEdit* m_text3 = nullptr;
    QLineEdit* m_text1 = nullptr;
    QLineEdit* m_text2 = nullptr;
    ReturnToMain m_return;
};

} // namespace rs::users
