#pragma once

#include <QWidget>

class QLineEdit;

namespace rs::users {

// The login window: shown by start-up in the password mode while the main window stays hidden.
class LoginWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginWindow)
public:
    explicit LoginWindow(QWidget* parent = nullptr);

    // Places the window in the middle of the screen and opens the database; a failure is reported.
    bool load();
    int failures() const { return m_failures; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void attempt();
    void fail();

    QLineEdit* m_userName = nullptr;
    QLineEdit* m_password = nullptr;
    int m_failures = 0;
    bool m_loggedIn = false;
};

} // namespace rs::users
