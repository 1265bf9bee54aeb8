/*
 * Tests drive the login window through a real start-up in the password mode and act as a user
 * does: they type into the boxes and press Enter, Esc or the keypad Enter. Each test builds a
 * fresh Fixture and database, adds users directly with digests made by PasswordDigest, and checks
 * the outcome in three places: the texts MessageBox has shown, the end status the fixture records,
 * and the name and digest in the shared AppState. The cases cover the keys, accepted and refused
 * attempts, names shaped like query text, the third-failure end, an empty user table, a user added
 * through the user window, and closing the window.
 */
#include "app/windows.h"
#include "test_support.h"
#include "users/login_window.h"
#include "users/login_window_names.h"
#include "users/password_digest.h"
#include "users/user_window_names.h"
#include "workspace/main_window.h"

using namespace rs;
using namespace rs::testing;
using rs::users::LoginWindow;
using rs::users::PasswordDigest;
using namespace rs::names::login_window;

namespace {

const QString WrongMessage = QStringLiteral("用户名或密码错误！");

void addUser(store::DbConnection& db, const QString& name, const QString& storedDigest) {
    // The digest is stored exactly as given, so a test can store one with blanks around it to
    // check the trimming on comparison.
    db.insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")}, {name, storedDigest});
}

// Types into a box and presses Enter there, as the user does.
void typeAndEnter(QWidget* w, const QString& box, const QString& text) {
    auto* edit = child<QLineEdit>(w, box);
    // The Return key goes through the window's event filter, so the box decides whether this moves
    // the focus or tries a login.
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

class TestLoginWindow : public QObject {
    Q_OBJECT

    // Start-up in the password mode: the main window stays hidden behind the login window.
    LoginWindow* startInPasswordMode(Fixture& f) {
        // The fixture is only required to exist: the database it created is the one start-up
        // opens.
        Q_UNUSED(f);
        app::registerWindows();
        m_main = workspace::startProgram();
        // A visible main window means start-up did not take the password mode, so the test has
        // nothing to drive.
        if (!m_main || m_main->isVisible())
            return nullptr;
        // The window is found by its object name among the top-level widgets.
        auto* login = qobject_cast<LoginWindow*>(topLevel(WindowName));
        // Activation puts the focus into the user box; wait for it so that it does not come later.
        if (!login || !QTest::qWaitForWindowActive(login))
            return nullptr;
        return login;
    }

    // The login succeeded: the user is recorded, the login window is gone and the main window is shown.
    void verifyLoggedIn(QPointer<LoginWindow> login, const QString& user, const QString& password) {
        QCOMPARE(appState().LoggedInUser, user);
        QCOMPARE(appState().LoggedInDigest, PasswordDigest(password));
        // QTRY_VERIFY waits, because a window that deletes itself on close is destroyed later
        // through the event loop, not inside close().
        QTRY_VERIFY(login.isNull());
        QVERIFY(m_main && m_main->isVisible());
    }

    // Set by each start-up and guarded, so a test can still ask whether the main window is shown
    // after windows are deleted.
    QPointer<QWidget> m_main;

private slots:
    void keys() {
        Fixture f;
        addUser(f.createDatabase(false), QStringLiteral("admin"), PasswordDigest(QStringLiteral("secret1")));
        LoginWindow* w = startInPasswordMode(f);
        QVERIFY(w);
        auto* text1 = child<QLineEdit>(w, UserNameField);
        auto* text2 = child<QLineEdit>(w, PasswordField);
        QCOMPARE(w->focusWidget(), text1);
        QCOMPARE(text2->echoMode(), QLineEdit::Password);

        // Enter in the user box only moves on; other keys are typed.
        QTest::keyClicks(text1, QStringLiteral("ad"));
        QCOMPARE(text1->text(), QStringLiteral("ad"));
        // Return in the name box moves the focus without a login attempt; the text "ad" stays as
        // typed.
        QTest::keyClick(text1, Qt::Key_Return);
        QCOMPARE(w->focusWidget(), text2);
        QCOMPARE(text1->text(), QStringLiteral("ad"));

        // Enter with an empty box: nothing, no message, no count.
        text1->clear();
        // Password typed but name empty: Enter does nothing.
        typeAndEnter(w, PasswordField, QStringLiteral("secret1"));
        text1->setText(QStringLiteral("admin"));
        // Name filled but password empty: neither Return nor the keypad Enter tries a login, so no
        // message appears and the failure count stays 0.
        typeAndEnter(w, PasswordField, QString());
        QTest::keyClick(text2, Qt::Key_Enter); // the keypad's Enter
        QVERIFY(MessageBox::shownTexts().isEmpty());
        QCOMPARE(w->failures(), 0);
        QVERIFY(w->isVisible());
        QVERIFY(!f.endStatus);

        // Esc in either box ends the program at once, without a message.
        QTest::keyClick(text1, Qt::Key_Escape);
        QCOMPARE(f.endStatus, std::optional<int>(0));
        // The fixture only records the status, so the window is still there for the second box to
        // be tried.
        f.endStatus.reset();
        QTest::keyClick(text2, Qt::Key_Escape);
        QCOMPARE(f.endStatus, std::optional<int>(0));
        QVERIFY(MessageBox::shownTexts().isEmpty());
    }

    void attempts_data() {
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedDigest");
        QTest::addColumn<QString>("typedName");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<bool>("success");
        const QString d = PasswordDigest(QStringLiteral("secret1"));
        // The stored digest is trimmed before comparison and the typed text is not; the name must
        // match exactly, including case and trailing blanks.
        QTest::newRow("right password") << "admin" << d << "admin"
                                        << "secret1" << true;
        QTest::newRow("stored digest with blanks around") << "admin"
                                                          << "  " + d + " "
                                                          << "admin"
                                                          << "secret1" << true;
        QTest::newRow("typed password with a trailing space") << "admin" << d << "admin"
                                                              << "secret1 " << false;
        QTest::newRow("password in other case") << "admin" << d << "admin"
                                                << "SECRET1" << false;
        QTest::newRow("wrong password") << "admin" << d << "admin"
                                        << "secret2" << false;
        QTest::newRow("unknown user") << "admin" << d << "nobody"
                                      << "secret1" << false;
        QTest::newRow("user name in other case") << "admin" << d << "Admin"
                                                 << "secret1" << false;
        QTest::newRow("user name with a trailing space") << "admin" << d << "admin "
                                                         << "secret1" << false;
        // Chinese text is hashed through its code page 936 values; a one-character change gives a
        // different digest.
        QTest::newRow("Chinese user and password")
            << "王医生" << PasswordDigest(QStringLiteral("密码中文1")) << "王医生"
            << "密码中文1" << true;
        QTest::newRow("Chinese password, one character off")
            << "王医生" << PasswordDigest(QStringLiteral("密码中文1")) << "王医生"
            << "密码中文2" << false;
    }
    void attempts() {
        QFETCH(QString, storedName);
        QFETCH(QString, storedDigest);
        QFETCH(QString, typedName);
        QFETCH(QString, typedPassword);
        QFETCH(bool, success);
        Fixture f;
        addUser(f.createDatabase(false), storedName, storedDigest);
        QPointer<LoginWindow> w = startInPasswordMode(f);
        QVERIFY(w);
        typeAndEnter(w, UserNameField, typedName);
        typeAndEnter(w, PasswordField, typedPassword);
        if (success) {
            QVERIFY(MessageBox::shownTexts().isEmpty());
            verifyLoggedIn(w, typedName, typedPassword);
        } else {
            // A refused attempt shows exactly one message and counts one failure. The window
            // stays, the main window stays hidden and AppState stays empty.
            QCOMPARE(MessageBox::shownTexts(), QStringList{WrongMessage});
            QCOMPARE(w->failures(), 1);
            QVERIFY(w->isVisible());
            QVERIFY(!m_main->isVisible());
            QCOMPARE(appState().LoggedInUser, QString());
            QCOMPARE(appState().LoggedInDigest, QString());
        }
        // No row ends the program, whatever the outcome.
        QVERIFY(!f.endStatus);
    }

    // Names shaped to change a query built from the text: with the name bound, none of them logs in,
    // not even with the password their injected part would have supplied.
    void injectionShapedNamesNeverLogIn_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        const QString chosen = QStringLiteral("mine123");
        // With the name bound, each of these is only an unknown name, so each gets the ordinary
        // wrong-password message.
        QTest::newRow("always true") << "' or '1'='1"
                                     << "secret1";
        QTest::newRow("comment out the rest") << "admin' --"
                                              << "secret1";
        QTest::newRow("always true, comment") << "x' or 1=1 --"
                                              << "secret1";
        // The digest of the chosen password is embedded, so it would match if the name became part
        // of the query text.
        QTest::newRow("union with a chosen digest")
            << "x' union select '" + PasswordDigest(chosen) + "' as 密码 --" << chosen;
        QTest::newRow("like wildcard") << "%"
                                       << "secret1";
        QTest::newRow("second statement") << "admin'; delete from 注册用户; --"
                                          << "secret1";
    }
    void injectionShapedNamesNeverLogIn() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        Fixture f;
        auto& db = f.createDatabase(false);
        addUser(db, QStringLiteral("admin"), PasswordDigest(QStringLiteral("secret1")));
        QPointer<LoginWindow> w = startInPasswordMode(f);
        QVERIFY(w);
        typeAndEnter(w, UserNameField, name);
        typeAndEnter(w, PasswordField, password);
        QCOMPARE(MessageBox::shownTexts(), QStringList{WrongMessage});
        QCOMPARE(appState().LoggedInUser, QString());
        QVERIFY(w->isVisible());
        // The table still holds its one row, so the second-statement name deleted nothing.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 注册用户")), 1);
    }

    void thirdFailureEndsTheProgram() {
        Fixture f;
        addUser(f.createDatabase(false), QStringLiteral("admin"), PasswordDigest(QStringLiteral("secret1")));
        LoginWindow* w = startInPasswordMode(f);
        QVERIFY(w);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            typeAndEnter(w, UserNameField, QStringLiteral("admin"));
            typeAndEnter(w, PasswordField, QStringLiteral("wrong"));
            // After each of the first two failures the messages and the count rise together, the
            // boxes are cleared and the focus is back in the name box.
            QCOMPARE(MessageBox::shownTexts().size(), attempt);
            QCOMPARE(w->failures(), attempt);
            QCOMPARE(textOf(w, UserNameField), QString());
            QCOMPARE(textOf(w, PasswordField), QString());
            QCOMPARE(w->focusWidget(), child(w, UserNameField));
            QVERIFY(w->isVisible());
            QVERIFY(!f.endStatus);
        }
        // Esc still ends the program at once, without a message.
        QTest::keyClick(child(w, UserNameField), Qt::Key_Escape);
        QCOMPARE(f.endStatus, std::optional<int>(0));
        QCOMPARE(MessageBox::shownTexts().size(), 2);
        f.endStatus.reset();

        // The third failure: the message, the boxes cleared, then the end.
        typeAndEnter(w, UserNameField, QStringLiteral("nobody"));
        typeAndEnter(w, PasswordField, QStringLiteral("secret1"));
        QCOMPARE(MessageBox::shownTexts(), QStringList(3, WrongMessage));
        QCOMPARE(textOf(w, UserNameField), QString());
        QCOMPARE(textOf(w, PasswordField), QString());
        // Status 1 tells a third failure apart from the 0 of Esc and closing.
        QCOMPARE(f.endStatus, std::optional<int>(1));
        QCOMPARE(appState().LoggedInUser, QString());
    }

    void emptyUserTableAdmitsNobody() {
        Fixture f;
        f.createDatabase(false);
        LoginWindow* w = startInPasswordMode(f);
        QVERIFY(w);
        // With no rows every name is unknown, so three attempts give three messages and the end
        // with status 1.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            typeAndEnter(w, UserNameField, QStringLiteral("admin"));
            typeAndEnter(w, PasswordField, QStringLiteral("secret1"));
        }
        QCOMPARE(MessageBox::shownTexts().size(), 3);
        QCOMPARE(f.endStatus, std::optional<int>(1));
    }

    // A user added in the user window with a Chinese password logs in with it.
    void userAddedInUserWindowLogsIn() {
        Fixture f;
        f.createDatabase(false);
        app::registerWindows();
        QPointer<QWidget> users = nav::show(nav::Window::Users);
        QVERIFY(users);
        setTextOf(users, names::user_window::UserNameField, QStringLiteral("王医生"));
        setTextOf(users, names::user_window::PasswordField, QStringLiteral("影像科密码7"));
        click(users, names::user_window::AddButton);
        QVERIFY(MessageBox::shownTexts().isEmpty());
        // The user window is destroyed before start-up, so only the windows start-up opens are on
        // screen.
        delete users.data();

        LoginWindow* w = startInPasswordMode(f);
        QVERIFY(w);
        // Guarded because the raw pointer dangles once a successful login has deleted the window.
        QPointer<LoginWindow> login = w;
        typeAndEnter(w, UserNameField, QStringLiteral("王医生"));
        typeAndEnter(w, PasswordField, QStringLiteral("影像科密码7"));
        QVERIFY(MessageBox::shownTexts().isEmpty());
        verifyLoggedIn(login, QStringLiteral("王医生"), QStringLiteral("影像科密码7"));
    }

    // Closing the window by other means than Esc leaves nobody logged in: the program ends.
    void closingTheWindowEndsTheProgram() {
        Fixture f;
        addUser(f.createDatabase(false), QStringLiteral("admin"), PasswordDigest(QStringLiteral("secret1")));
        LoginWindow* w = startInPasswordMode(f);
        QVERIFY(w);
        // close() from code goes through closeEvent without a login, so it ends the program with
        // status 0 and leaves the main window hidden.
        w->close();
        QCOMPARE(f.endStatus, std::optional<int>(0));
        QCOMPARE(appState().LoggedInUser, QString());
        QVERIFY(!m_main->isVisible());
    }
};

// Runs the test class under a Qt application, which the windows and key events need.
QTEST_MAIN(TestLoginWindow)
#include "tst_login_window.moc"
