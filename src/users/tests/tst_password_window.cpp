/*
 * Drives the change-password window through its named boxes and buttons, each test on a fresh
 * Fixture database, and checks three things: the stored digests, the logged-in digest in the
 * shared app state and the message-box texts. Tests seed rows with addUser, set the logged-in name
 * and digest in appState, and open the window through nav::show after registerWindows. They fill
 * the three boxes with attempt and read the rows back with digestsOf. An accepted change rewrites
 * only the first row with the user's name, updates the session digest, empties the boxes and
 * closes the window back to the main window. A refused one leaves rows and session alone and keeps
 * the window open with empty boxes.
 */
#include "app/windows.h"
#include "test_support.h"
#include "users/password_digest.h"
#include "users/password_window.h"
#include "users/password_window_names.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

using namespace rs;
using namespace rs::testing;
using rs::users::PasswordDigest;
using rs::users::PasswordWindow;
using namespace rs::names::password_window;

namespace {

// Expected for every refused attempt; rules_data shows one text covers a differing repeat, fewer
// than five characters and a wrong old password alike.
const QString RefusedMessage = QStringLiteral("两次输入的密码不相同！或密码少于5个字符！或原密码不正确！");
const QString ChangedMessage = QStringLiteral("密码修改完毕！");
// Expected for each attempt while nobody is logged in, whatever the boxes hold.
const QString NobodyLoggedInMessage =
    QStringLiteral("现在是用户直接进入系统方式，没有用户登录，无法修改密码！请改为使用密码进入系统，登录后再修改。");
// Password of the first seeded admin row; seedAndLogIn also stores its digest as the logged-in
// digest.
const QString OldPassword = QStringLiteral("oldpw1");

// Rows hold the digest, never the plain text, so every expected value below is built with
// PasswordDigest too.
void addUser(store::DbConnection& db, const QString& name, const QString& password) {
    db.insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
              {name, PasswordDigest(password)});
}

// Read in id order, so after seedAndLogIn index 0 is the first admin row, 1 is other and 2 is the
// second admin row; a null value reads as an empty string.
QStringList digestsOf(store::DbConnection& db) {
    QStringList digests;
    auto c = db.select(QStringLiteral("select 密码 from 注册用户 order by id"));
    while (c->next())
        digests << c->value(0).value_or(QString());
    return digests;
}

// Sets all three boxes before each click, so nothing left from an earlier attempt leaks into the
// next.
void attempt(QWidget* w, const QString& oldPassword, const QString& newPassword, const QString& repeated) {
    setTextOf(w, OldPasswordField, oldPassword);
    setTextOf(w, NewPasswordField, newPassword);
    setTextOf(w, NewPasswordAgainField, repeated);
    click(w, OkButton);
}

// True only when all three boxes are empty, which is expected after accepted and refused attempts
// alike.
bool boxesEmpty(QWidget* w) {
    return textOf(w, OldPasswordField).isEmpty() && textOf(w, NewPasswordField).isEmpty() &&
           textOf(w, NewPasswordAgainField).isEmpty();
}

} // namespace

class TestPasswordWindow : public QObject {
    Q_OBJECT

    // admin logged in with oldpw1; another user, and a second row that carries admin's name too.
    void seedAndLogIn(store::DbConnection& db) {
        addUser(db, QStringLiteral("admin"), OldPassword);
        addUser(db, QStringLiteral("other"), QStringLiteral("otherpw"));
        // A second row under the same name checks that a change touches only the first matching
        // row.
        addUser(db, QStringLiteral("admin"), QStringLiteral("secondrow"));
        // The window takes the logged-in name and digest from the shared app state, so both must
        // be set here and kept consistent with the rows.
        appState().LoggedInUser = QStringLiteral("admin");
        appState().LoggedInDigest = PasswordDigest(OldPassword);
    }

    PasswordWindow* open() {
        // Windows must be registered before nav::show can build one; the cast yields null if the
        // shown window is of another type.
        app::registerWindows();
        return qobject_cast<PasswordWindow*>(nav::show(nav::Window::ChangePassword));
    }

private slots:
    void rules_data() {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("repeated");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("5 characters") << OldPassword << "abcde"
                                      << "abcde" << true;
        // Five characters is the shortest accepted length, so four is refused.
        QTest::newRow("4 characters") << OldPassword << "abcd"
                                      << "abcd" << false;
        // Both boxes must pass: a five-character repeat does not rescue a four-character new
        // password.
        QTest::newRow("4 characters, longer repeat") << OldPassword << "abcd"
                                                     << "abcde" << false;
        // Length counts characters, not bytes: five Chinese characters pass and four are refused.
        QTest::newRow("5 Chinese characters") << OldPassword << "影像科密码"
                                              << "影像科密码" << true;
        QTest::newRow("4 Chinese characters") << OldPassword << "影像密码"
                                              << "影像密码" << false;
        QTest::newRow("repeat differs") << OldPassword << "abcdef"
                                        << "abcdeg" << false;
        // The repeat must match exactly, so letter case, and the trailing blank in the next row,
        // make it differ.
        QTest::newRow("repeat in other case") << OldPassword << "abcdef"
                                              << "ABCDEF" << false;
        QTest::newRow("repeat with a trailing blank") << OldPassword << "abcdef"
                                                      << "abcdef " << false;
        QTest::newRow("wrong old password") << "oldpw2"
                                            << "abcdef"
                                            << "abcdef" << false;
        // The old password is compared untrimmed.
        QTest::newRow("old password with a trailing blank") << OldPassword + " "
                                                            << "abcdef"
                                                            << "abcdef" << false;
        // Setting the current password again is allowed.
        QTest::newRow("same password again") << OldPassword << OldPassword << OldPassword << true;
    }
    void rules() {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, repeated);
        QFETCH(bool, accepted);
        Fixture f;
        auto& db = f.createDatabase();
        seedAndLogIn(db);
        // Snapshot to prove a refused attempt writes nothing.
        const QStringList before = digestsOf(db);
        QPointer<PasswordWindow> w = open();
        QVERIFY(w && w->isVisible());
        // The old password box masks what is typed.
        QCOMPARE(child<QLineEdit>(w, OldPasswordField)->echoMode(), QLineEdit::Password);
        attempt(w, oldPassword, newPassword, repeated);
        if (accepted) {
            QCOMPARE(MessageBox::shownTexts(), QStringList{ChangedMessage});
            // Only the first row with the user's name changes.
            QCOMPARE(digestsOf(db), (QStringList{PasswordDigest(newPassword), before[1], before[2]}));
            // The session digest follows the change, so a later change in the same session must
            // give the new password.
            QCOMPARE(appState().LoggedInDigest, PasswordDigest(newPassword));
            QVERIFY(boxesEmpty(w));
            // The window goes away asynchronously, so QTRY_VERIFY polls until the QPointer turns
            // null on deletion.
            QTRY_VERIFY(w.isNull());
            QVERIFY(topLevelOf<workspace::MainWindow>());
        } else {
            QCOMPARE(MessageBox::shownTexts(), QStringList{RefusedMessage});
            QCOMPARE(digestsOf(db), before);
            QCOMPARE(appState().LoggedInDigest, PasswordDigest(OldPassword));
            QVERIFY(boxesEmpty(w));
            // A refused attempt keeps the window open for another try.
            QVERIFY(w->isVisible());
        }
    }

    void secondChangeNeedsTheNewPassword() {
        Fixture f;
        auto& db = f.createDatabase();
        seedAndLogIn(db);
        QPointer<PasswordWindow> w = open();
        attempt(w, OldPassword, QStringLiteral("newpw11"), QStringLiteral("newpw11"));
        // The accepted change closes the window, so it is opened again below.
        QTRY_VERIFY(w.isNull());
        w = open();
        // Cleared so only this window's messages are compared next.
        MessageBox::shownTexts().clear();
        // The session digest now belongs to newpw11, so the old password is refused.
        attempt(w, OldPassword, QStringLiteral("third33"), QStringLiteral("third33"));
        QCOMPARE(MessageBox::shownTexts(), QStringList{RefusedMessage});
        attempt(w, QStringLiteral("newpw11"), QStringLiteral("third33"), QStringLiteral("third33"));
        // The refusal is still first in the list, hence last().
        QCOMPARE(MessageBox::shownTexts().last(), ChangedMessage);
        QCOMPARE(digestsOf(db).first(), PasswordDigest(QStringLiteral("third33")));
        QCOMPARE(appState().LoggedInDigest, PasswordDigest(QStringLiteral("third33")));
    }

    // Direct entry: nobody logged in, so nothing is changed, whatever the boxes hold, and the message says why.
    void directEntryIsAlwaysRefused() {
        Fixture f;
        auto& db = f.createDatabase();
        addUser(db, QStringLiteral("admin"), OldPassword);
        // A row with an empty name and empty password's digest: even an empty old password with
        // nobody logged in leaves it untouched.
        addUser(db, QString(), QString());
        const QStringList before = digestsOf(db);
        PasswordWindow* w = open();
        attempt(w, OldPassword, QStringLiteral("abcdef"), QStringLiteral("abcdef"));
        attempt(w, QString(), QStringLiteral("abcdef"), QStringLiteral("abcdef"));
        QCOMPARE(MessageBox::shownTexts(), QStringList(2, NobodyLoggedInMessage));
        QCOMPARE(digestsOf(db), before);
        // The session digest stays empty since no login happened.
        QCOMPARE(appState().LoggedInDigest, QString());
        QVERIFY(boxesEmpty(w));
    }

    // Enter goes on to the first empty box, and presses 确定 once the three are filled, from any of them.
    void enterPressesOkWhenTheBoxesAreFilled() {
        Fixture f;
        auto& db = f.createDatabase();
        seedAndLogIn(db);
        QPointer<PasswordWindow> w = open();
        auto* oldBox = child<QLineEdit>(w, OldPasswordField);
        auto* newBox = child<QLineEdit>(w, NewPasswordField);
        auto* repeatBox = child<QLineEdit>(w, NewPasswordAgainField);
        w->activateWindow();
        // Key clicks move focus only in an active window, so the test waits for activation.
        QVERIFY(QTest::qWaitForWindowActive(w));
        oldBox->setFocus();
        QTest::keyClicks(oldBox, OldPassword);
        QTest::keyClick(oldBox, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), newBox);
        QTest::keyClicks(newBox, QStringLiteral("abcdef"));
        // Enter on the keypad advances just as Return does.
        QTest::keyClick(newBox, Qt::Key_Enter);
        QCOMPARE(QApplication::focusWidget(), repeatBox);
        // Enter with a box still empty only moves focus, so nothing is shown yet.
        QVERIFY(MessageBox::shownTexts().isEmpty());
        QTest::keyClicks(repeatBox, QStringLiteral("abcdef"));
        oldBox->setFocus();
        QTest::keyClick(oldBox, Qt::Key_Return);
        QCOMPARE(MessageBox::shownTexts(), QStringList{ChangedMessage});
        QCOMPARE(digestsOf(db).first(), PasswordDigest(QStringLiteral("abcdef")));
        QTRY_VERIFY(w.isNull());
    }

    // The logged-in user was deleted in the user window meanwhile: nothing is written and nothing claims it was.
    void deletedUserIsReported() {
        Fixture f;
        auto& db = f.createDatabase();
        seedAndLogIn(db);
        // Removes every admin row while the session still names admin, so no row matches the
        // update.
        db.execute(QStringLiteral("delete from 注册用户 where 用户名='admin'"));
        const QStringList before = digestsOf(db);
        QPointer<PasswordWindow> w = open();
        attempt(w, OldPassword, QStringLiteral("abcdef"), QStringLiteral("abcdef"));
        QCOMPARE(MessageBox::shownTexts().size(), 1);
        // Only the user's name and a fixed phrase are checked, not the whole text.
        QVERIFY(MessageBox::shownTexts().first().contains(QStringLiteral("admin")));
        QVERIFY(MessageBox::shownTexts().first().contains(QStringLiteral("没有修改")));
        QCOMPARE(digestsOf(db), before);
        // Nothing written means the session digest is kept too.
        QCOMPARE(appState().LoggedInDigest, PasswordDigest(OldPassword));
        QVERIFY(boxesEmpty(w));
        QVERIFY(w->isVisible());
    }

    void openAndLeave() {
        Fixture f;
        seedAndLogIn(f.createDatabase());
        app::registerWindows();
        // startProgram yields the main window that the password window replaces.
        QPointer<QWidget> main = workspace::startProgram();
        QVERIFY(main);
        click(main, names::main_window::ChangePasswordButton);
        // Opening the password window closes the main window.
        QTRY_VERIFY(main.isNull());
        QPointer<QWidget> w = topLevel(WindowName);
        QVERIFY(qobject_cast<PasswordWindow*>(w.data()));
        click(w, ExitButton);
        QTRY_VERIFY(w.isNull());
        main = topLevelOf<workspace::MainWindow>();
        QVERIFY(main);

        click(main, names::main_window::ChangePasswordButton);
        QTRY_VERIFY(main.isNull());
        w = topLevel(WindowName);
        QVERIFY(w);
        w->close(); // the window manager's close button
        QTRY_VERIFY(w.isNull());
        // The main window may be rebuilt after the close returns, hence polling.
        QTRY_VERIFY(topLevelOf<workspace::MainWindow>());
        // Neither way out sets the fixture's end status.
        QVERIFY(!f.endStatus);
        // Leaving without pressing OK keeps the session digest.
        QCOMPARE(appState().LoggedInDigest, PasswordDigest(OldPassword));
    }
};

// QTEST_MAIN creates the QApplication these widget tests need.
QTEST_MAIN(TestPasswordWindow)
#include "tst_password_window.moc"
