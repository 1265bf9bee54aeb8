#pragma once

#include "widgets/window_look.h"

#include <QWidget>

class QLineEdit;

namespace rs::users {

// The change-password window: the logged-in user replaces his own password.
class PasswordWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PasswordWindow)
public:
    explicit PasswordWindow(QWidget* parent = nullptr);

    // Places the window in the middle of the screen and opens the database; a failure is reported.
    bool load();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void confirm();
    void clearBoxes();

    QLineEdit* m_oldPassword = nullptr;
    QLineEdit* m_newPassword = nullptr;
    QLineEdit* m_newPasswordAgain = nullptr;
    ReturnToMain m_return;
};

} // namespace rs::users
