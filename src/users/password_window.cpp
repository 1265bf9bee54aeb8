/*
 * Lets the logged-in user replace their own password. confirm refuses when nobody is logged in. It
 * then requires a new password of at least five characters, an old password whose digest equals
 * AppState's LoggedInDigest, and the same new password typed twice. Only then does it write the
 * new digest to the first user row carrying the logged-in name and update AppState. Enter in any
 * box either moves to the first empty box or clicks 确定. Leaving through the exit button, after a
 * successful change or by closing the window goes through the ReturnToMain member.
 */
#include "users/password_window.h"

#include "common/app_state.h"
#include "store/database.h"
#include "store/db_error.h"
#include "users/password_digest.h"
#include "users/password_window_names.h"
#include "users/user_records.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace rs::users {

using namespace rs::names::password_window;

using namespace rs::store;

namespace {

// One message covers all three refusal reasons, so the user is not told which check failed.
const QString RefusedMessage = QStringLiteral("两次输入的密码不相同！或密码少于5个字符！或原密码不正确！");
// In the direct-entry mode nobody has logged in: there is no password of one's own to change.
const QString NobodyLoggedInMessage =
    QStringLiteral("现在是用户直接进入系统方式，没有用户登录，无法修改密码！请改为使用密码进入系统，登录后再修改。");

void shape(QWidget* parent, const char* name, double left, double top, double width, double height) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(QFrame::Box);
    // The boxes are decoration drawn over the controls; letting mouse events pass through keeps
    // them from taking clicks meant for the boxes and buttons beneath.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeTwips(frame, left, top, width, height);
}

} // namespace

PasswordWindow::PasswordWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(WindowName));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("修改密码"));
    setFont(windowFont(12));
    setFixedSize(twipsToPixels(3615), twipsToPixels(2670));

    shape(this, WindowFrame, 0, 0, 3615, 2655);
    shape(this, PasswordsFrame, 240, 120, 3135, 1695);
    shape(this, ButtonsFrame, 240, 1920, 3135, 615);

    // Every caption and box is placed in twips, like the frames above.
    auto label = [this](const char* name, const QString& caption, double left, double top, double width,
                        double height) {
        auto* l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        placeTwips(l, left, top, width, height);
    };
    auto box = [this](const char* name, double top) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // '*'
        // All three boxes share the same left edge and width and differ only in their top.
        placeTwips(e, 1800, top, 1455, 375);
        return e;
    };
    label(OldPasswordCaption, QStringLiteral("输入原密码："), 360, 360, 1575, 375);
    m_oldPassword = box(OldPasswordField, 360);
    label(NewPasswordCaption, QStringLiteral("输入新密码："), 360, 840, 1455, 375);
    m_newPassword = box(NewPasswordField, 840);
    label(NewPasswordAgainCaption, QStringLiteral("再输新密码："), 360, 1440, 1455, 255);
    m_newPasswordAgain = box(NewPasswordAgainField, 1320);

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QLatin1String(OkButton));
    placeTwips(ok, 360, 2040, 1455, 375);
    // Clicking 确定 and pressing Enter with all boxes filled both reach confirm this way.
    connect(ok, &QPushButton::clicked, this, [this] { confirm(); });
    auto* leave = new QPushButton(QStringLiteral("退出"), this);
    leave->setObjectName(QLatin1String(ExitButton));
    placeTwips(leave, 2040, 2040, 1215, 375);
    connect(leave, &QPushButton::clicked, this, [this] { m_return.leave(this); });

    // Enter in a box: 确定 once all three are filled, otherwise on to the first empty box.
    for (QLineEdit* edit : {m_oldPassword, m_newPassword, m_newPasswordAgain})
        connect(edit, &QLineEdit::returnPressed, this, [this, ok] {
            // Example: old box filled, new box empty, Enter in the third box puts the focus into
            // the new box; with all three filled the button is clicked, which runs confirm.
            for (QLineEdit* empty : {m_oldPassword, m_newPassword, m_newPasswordAgain})
                if (empty->text().isEmpty()) {
                    empty->setFocus();
                    return;
                }
            ok->click();
        });
}

// Returns false after the warning when the database cannot be opened, leaving it to the caller not
// to show the window.
bool PasswordWindow::load() {
    placeCentred(this);
    try {
        OpenDatabase();
    } catch (const DbError& e) {
        MessageBox::warning(this, e.userMessage());
        return false;
    }
    return true;
}

void PasswordWindow::clearBoxes() {
    m_oldPassword->clear();
    m_newPassword->clear();
    m_newPasswordAgain->clear();
}

void PasswordWindow::confirm() {
    AppState& state = appState();
    // Both name and digest must be empty for the direct-entry case; the boxes are cleared so
    // nothing typed stays on screen.
    if (state.LoggedInUser.isEmpty() && state.LoggedInDigest.isEmpty()) {
        clearBoxes();
        MessageBox::information(this, NobodyLoggedInMessage);
        return;
    }
    const QString newPassword = m_newPassword->text();
    // Every character counts as one, a Chinese one too; no box is trimmed.
    const bool accepted = newPassword.toUcs4().size() > 4 &&
                          PasswordDigest(m_oldPassword->text()) == state.LoggedInDigest &&
                          m_newPasswordAgain->text() == newPassword;
    if (!accepted) {
        clearBoxes();
        MessageBox::information(this, RefusedMessage);
        return;
    }
    // By now both new boxes hold the same text, so either gives this digest.
    const QString digest = PasswordDigest(m_newPasswordAgain->text());
    try {
        // The first row that carries the logged-in user's name.
        if (!setPasswordOfFirstNamed(OpenDatabase(), loggedInWriteContext(), state.LoggedInUser, digest)) {
            clearBoxes();
            MessageBox::warning(
                this,
                QStringLiteral("找不到用户“%1”（可能已在用户管理中删除），密码没有修改！").arg(state.LoggedInUser));
            return;
        }
    } catch (const DbError& e) {
        clearBoxes();
        MessageBox::warning(this, adminlog::Failure::PasswordNotChanged,
                            QStringLiteral("密码没有修改！%1").arg(e.userMessage()));
        return;
    }
    MessageBox::information(this, QStringLiteral("密码修改完毕！"));
    // Updated only after the database write succeeded, so a further change in this session needs
    // the new password as the old one.
    state.LoggedInDigest = digest;
    clearBoxes();
    m_return.leave(this);
}

void PasswordWindow::closeEvent(QCloseEvent* e) {
    // The base handling runs first, then the return member is told the window has closed.
    QWidget::closeEvent(e);
    m_return.closed();
}

} // namespace rs::users
