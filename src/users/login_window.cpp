/*
 * Shows the login form, checks a typed user name and password against the digest stored for that
 * name, and either admits the user to the main window or counts a failure. Key presses in the two
 * boxes are caught by eventFilter: Enter in the name box moves on, Enter in the password box runs
 * attempt, and Esc ends the program. A successful attempt writes the name and the password digest
 * into the shared AppState, records the login in the audit trail and reveals the main window. fail
 * clears the boxes and ends the program on the third failure. m_loggedIn lets closeEvent tell a
 * close caused by a login from any other close, which ends the program.
 */
#include "users/login_window.h"

#include "audit/audit_log.h"
#include "codes/input_code.h"
#include "common/app_state.h"
#include "store/database.h"
#include "store/db_error.h"
#include "users/login_window_names.h"
#include "users/password_digest.h"
#include "users/user_records.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace rs::users {

using namespace rs::names::login_window;

using namespace rs::store;

namespace {

// The third failed attempt ends the program with this status; Esc and the close button end it with 0.
constexpr int TooManyFailuresStatus = 1;

} // namespace

LoginWindow::LoginWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(WindowName));
    // The window deletes itself once closed, so anything holding a pointer to it after a login
    // must guard it, as the tests do with QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("用户登录"));
    setFont(windowFont(12));
    // The frame is placed over the full 3975 by 975 twips, the same size as the window.
    setFixedSize(twipsToPixels(3975), twipsToPixels(975));

    auto* frame = new QFrame(this);
    frame->setObjectName(QLatin1String(Frame));
    frame->setFrameShape(QFrame::Box);
    placeTwips(frame, 0, 0, 3975, 975);

    m_userName = new QLineEdit(this);
    m_userName->setObjectName(QLatin1String(UserNameField));
    placeTwips(m_userName, 480, 240, 1215, 360);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QLatin1String(PasswordField));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // '*'
    placeTwips(m_password, 2400, 240, 1215, 360);

    auto* userNameCaption = new QLabel(QStringLiteral("username"), this);
    userNameCaption->setObjectName(QLatin1String(UserNameCaption));
    placeTwips(userNameCaption, 600, 600, 1215, 375);
    auto* passwordCaption = new QLabel(QStringLiteral("password"), this);
    passwordCaption->setObjectName(QLatin1String(PasswordCaption));
    placeTwips(passwordCaption, 2520, 600, 1095, 375);

    // Both boxes pass their events to eventFilter first, so Enter and Esc are handled before the
    // box sees them; other keys go on to be typed.
    m_userName->installEventFilter(this);
    m_password->installEventFilter(this);
    m_userName->setFocus();
}

bool LoginWindow::load() {
    placeCentred(this);
    try {
        // The returned connection is not kept: the call only proves the database can be opened
        // before the window is used.
        OpenDatabase();
    } catch (const DbError& e) {
        MessageBox::warning(this, e.userMessage());
        return false;
    }
    return true;
}

bool LoginWindow::event(QEvent* e) {
    // Each activation puts the focus back into the name box, not only the first one.
    if (e->type() == QEvent::WindowActivate)
        m_userName->setFocus();
    return QWidget::event(e);
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* e) {
    if ((watched == m_userName || watched == m_password) && e->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Escape:
            nav::endProgram(0);
            // Returning true consumes the key, so the box does not act on it as well.
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (watched == m_userName)
                m_password->setFocus();
            else
                attempt();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

namespace {
// The trail records each login and each refused one by the name as typed, never what was typed as the password.
// A trail that cannot be written is said on the log: the login itself goes on as it would.
void recordLogin(const QString& action, const QString& typedName) {
    try {
        appendAudit(OpenDatabase(), loggedInWriteContext(),
                    {action, schema::UsersTable, std::nullopt, std::nullopt,
                     jsonObject({{QStringLiteral("用户名"), typedName}})});
    } catch (const DbError& e) {
        // A failed write is only logged, so a login is neither refused nor delayed because the
        // trail could not be written.
        qWarning("A login is not in the audit trail (database error %d, code %d)", int(e.kind()), e.code());
    }
}
} // namespace

void LoginWindow::attempt() {
    const QString user = m_userName->text();
    const QString password = m_password->text();
    // Either box empty: nothing happens, with no message, no failure counted and no database read.
    if (user.isEmpty() || password.isEmpty())
        return;
    std::optional<QString> stored;
    try {
        stored = storedDigest(OpenDatabase(), user);
    } catch (const DbError& e) {
        MessageBox::warning(this, adminlog::Failure::LoginNotChecked,
                            QStringLiteral("无法核对用户名和密码：%1").arg(e.userMessage()));
        return;
    }
    const QString digest = PasswordDigest(password);
    // An unknown name gives no stored digest and fails like a wrong password. Only the stored side
    // is trimmed: a stored "  d " matches d, but a typed "secret1 " hashes differently from
    // "secret1" and fails.
    if (!stored || codes::trimBlanks(*stored) != digest) {
        recordLogin(audit::LoginFailed, user);
        fail();
        return;
    }
    AppState& state = appState();
    state.LoggedInUser = user;
    // The change-password window checks the old password against this digest.
    state.LoggedInDigest = digest;
    recordLogin(audit::Login, user);
    m_userName->clear();
    m_password->clear();
    // Set before close() so that closeEvent does not end the program.
    m_loggedIn = true;
    close();
    nav::revealMain();
}

void LoginWindow::fail() {
    MessageBox::warning(this, QStringLiteral("用户名或密码错误！"));
    ++m_failures;
    m_userName->clear();
    m_password->clear();
    m_userName->setFocus();
    // Counts run 1, 2, 3: the first two failures leave the window open, and the third ends the
    // program with status 1 after the message has been shown and the boxes cleared.
    if (m_failures > 2)
        nav::endProgram(TooManyFailuresStatus);
}

void LoginWindow::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    // Closed by other means than a login: nobody is logged in, so the program ends.
    if (!m_loggedIn)
        nav::endProgram(0);
}

} // namespace rs::users
