#include "users/login_window.h"

#include "audit/audit_log.h"
#include "codes/input_code.h"
#include "common/app_state.h"
#include "store/database.h"
#include "store/db_error.h"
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

using namespace rs::store;

namespace {

// The third failed attempt ends the program with this status; Esc and the close button end it with 0.
constexpr int TooManyFailuresStatus = 1;

} // namespace

Form4::Form4(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form4"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("用户登录"));
    setFont(windowFont(12));
    setFixedSize(twipsToPixels(3975), twipsToPixels(975));

    auto* shape1 = new QFrame(this);
    shape1->setObjectName(QStringLiteral("Shape1"));
    shape1->setFrameShape(QFrame::Box);
    placeTwips(shape1, 0, 0, 3975, 975);

    m_text1 = new QLineEdit(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    placeTwips(m_text1, 480, 240, 1215, 360);
    m_text2 = new QLineEdit(this);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setEchoMode(QLineEdit::Password);
    m_text2->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // '*'
    placeTwips(m_text2, 2400, 240, 1215, 360);

    auto* label1 = new QLabel(QStringLiteral("username"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    placeTwips(label1, 600, 600, 1215, 375);
    auto* label2 = new QLabel(QStringLiteral("password"), this);
    label2->setObjectName(QStringLiteral("Label2"));
    placeTwips(label2, 2520, 600, 1095, 375);

    m_text1->installEventFilter(this);
    m_text2->installEventFilter(this);
    m_text1->setFocus();
}

bool Form4::load() {
    placeCentred(this);
    try {
        OpenDatabase();
    } catch (const DbError& e) {
        MessageBox::warning(this, e.userMessage());
        return false;
    }
    return true;
}

bool Form4::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        m_text1->setFocus();
    return QWidget::event(e);
}

bool Form4::eventFilter(QObject* watched, QEvent* e) {
    if ((watched == m_text1 || watched == m_text2) && e->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Escape:
            nav::endProgram(0);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (watched == m_text1)
                m_text2->setFocus();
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
        appendAudit(OpenDatabase(), {action,
                                     schema::UsersTable,
                                     std::nullopt,
                                     std::nullopt,
                                     jsonObject({{QStringLiteral("用户名"), typedName}}),
                                     {}});
    } catch (const DbError& e) {
        qWarning("A login is not in the audit trail (database error %d, code %d)", int(e.kind()), e.code());
    }
}
} // namespace

void Form4::attempt() {
    const QString user = m_text1->text();
    const QString password = m_text2->text();
    if (user.isEmpty() || password.isEmpty())
        return;
    std::optional<QString> stored;
    try {
        stored = storedDigest(OpenDatabase(), user);
    } catch (const DbError& e) {
        MessageBox::warning(this, QStringLiteral("无法核对用户名和密码：%1").arg(e.userMessage()));
        return;
    }
    const QString digest = PasswordDigest(password);
    if (!stored || codes::trimBlanks(*stored) != digest) {
        recordLogin(audit::LoginFailed, user);
        fail();
        return;
    }
    AppState& state = appState();
    state.LoggedInUser = user;
    state.LoggedInDigest = digest;
    recordLogin(audit::Login, user);
    m_text1->clear();
    m_text2->clear();
    m_loggedIn = true;
    close();
    nav::revealMain();
}

void Form4::fail() {
    MessageBox::warning(this, QStringLiteral("用户名或密码错误！"));
    ++m_failures;
    m_text1->clear();
    m_text2->clear();
    m_text1->setFocus();
    if (m_failures > 2)
        nav::endProgram(TooManyFailuresStatus);
}

void Form4::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    // Closed by other means than a login: nobody is logged in, so the program ends.
    if (!m_loggedIn)
        nav::endProgram(0);
}

} // namespace rs::users
