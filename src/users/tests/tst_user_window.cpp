/*
 * Drives the user management window through its named boxes, buttons and paged list, each test on
 * a fresh Fixture database, and checks the 注册用户 rows through usersOf and the texts MessageBox
 * records. Tests seed fifteen users and open the window through nav::show after registerWindows.
 * Most scroll the list before acting, so its return to the top after an add or delete can be seen.
 * Adding stores the name with the password's digest, refuses empty names and exact duplicates, and
 * empties both boxes. Deleting asks first and removes only a selected user; an empty password is
 * stored but never lets that user log in.
 */
#include "app/windows.h"
#include "test_support.h"
#include "users/login_window.h"
#include "users/login_window_names.h"
#include "users/password_digest.h"
#include "users/user_window.h"
#include "users/user_window_names.h"
#include "widgets/paged_list.h"
#include "widgets/paged_list_names.h"
#include "widgets/twips.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

using namespace rs;
using namespace rs::testing;
using rs::users::PasswordDigest;
using rs::users::UserWindow;
using namespace rs::names::user_window;
using rs::names::paged_list::rowLabel;

namespace {

// Expected when Add is pressed with an empty name box.
const QString EmptyNameMessage = QStringLiteral("对不起，您未添加项目！");
// Expected when the name exactly matches a stored one.
const QString DuplicateMessage = QStringLiteral("对不起，用户名已经存在！");

// Rows hold the password's digest, so expected rows below are built with PasswordDigest as well.
void addUser(store::DbConnection& db, const QString& name, const QString& password) {
    db.insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
              {name, PasswordDigest(password)});
}

// The users as stored, in id order: "name=digest".
QStringList usersOf(store::DbConnection& db) {
    QStringList users;
    // Id order puts seeded users first and each newly added user last; a null column reads as an
    // empty string.
    auto c = db.select(QStringLiteral("select 用户名, 密码 from 注册用户 order by id"));
    while (c->next())
        users << c->value(0).value_or(QString()) + u'=' + c->value(1).value_or(QString());
    return users;
}

} // namespace

class TestUserWindow : public QObject {
    Q_OBJECT

    UserWindow* open() {
        // Windows must be registered before nav::show can build one.
        app::registerWindows();
        return qobject_cast<UserWindow*>(nav::show(nav::Window::Users));
    }

    // Admin and fourteen more users, so that the list can be scrolled.
    void seed(store::DbConnection& db) {
        // Admin gets id 1; 用户k then gets id k+1, which the row and id checks below rely on.
        addUser(db, QStringLiteral("Admin"), QStringLiteral("pw"));
        for (int i = 1; i < 15; ++i)
            addUser(db, QStringLiteral("用户%1").arg(i), QStringLiteral("pw%1").arg(i));
    }

    // Drags the thumb 480 twips down; at 160 twips a row that is three rows, so firstVisible
    // becomes 3, as duplicateRules checks.
    void scroll(UserWindow* w) {
        w->list()->thumbPressed(300);
        w->list()->thumbMoved(300 + 480); // 160 twips per row for 15 users
        w->list()->thumbReleased();
    }

private slots:
    void addUserStoresTheDigest() {
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        UserWindow* w = open();
        QVERIFY(w && w->isVisible());
        QCOMPARE(textOf(w, TitleLabel), QStringLiteral("注册用户管理"));
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("Admin"));
        // Before scrolling, the thumb sits at the top of the track.
        QCOMPARE(child(w, names::paged_list::Thumb)->geometry(), twipsRect(5280, 240, 185, 185));
        // The new user's password does not stand on the screen.
        QCOMPARE(child<QLineEdit>(w, PasswordField)->echoMode(), QLineEdit::Password);

        // Scrolled first so the reset to the top after adding can be seen.
        scroll(w);
        setTextOf(w, UserNameField, QStringLiteral("王医生"));
        setTextOf(w, PasswordField, QStringLiteral("密码Ab1"));
        click(w, AddButton);
        QVERIFY(MessageBox::shownTexts().isEmpty()); // adding asks nothing and reports nothing
        // Fifteen seeded users plus the new one.
        QCOMPARE(usersOf(db).size(), 16);
        QCOMPARE(usersOf(db).last(), QStringLiteral("王医生=") + PasswordDigest(QStringLiteral("密码Ab1")));
        QCOMPARE(textOf(w, PasswordField), QString());
        QCOMPARE(textOf(w, UserNameField), QString());
        QCOMPARE(w->list()->count(), 16);
        // The list reloads and starts at its top again.
        QCOMPARE(w->list()->firstVisible(), 0);
        QCOMPARE(textOf(w, rowLabel(0)), QStringLiteral("Admin"));
    }

    // Only the exact name is a duplicate; after every attempt both boxes are empty and the list starts at its top.
    void duplicateRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("duplicate");
        QTest::newRow("same name") << "Admin" << true;
        QTest::newRow("same Chinese name") << "用户3" << true;
        QTest::newRow("other letter case") << "admin" << false;
        QTest::newRow("leading blank") << " Admin" << false;
        QTest::newRow("trailing blank") << "Admin " << false;
        QTest::newRow("longer") << "Admin1" << false;
    }
    void duplicateRules() {
        QFETCH(QString, name);
        QFETCH(bool, duplicate);
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        const QStringList before = usersOf(db);
        UserWindow* w = open();
        scroll(w);
        // Three rows down, per the drag in scroll.
        QCOMPARE(w->list()->firstVisible(), 3);
        setTextOf(w, UserNameField, name);
        setTextOf(w, PasswordField, QStringLiteral("newpass"));
        click(w, AddButton);
        if (duplicate) {
            QCOMPARE(MessageBox::shownTexts(), QStringList{DuplicateMessage});
            QCOMPARE(usersOf(db), before);
        } else {
            QVERIFY(MessageBox::shownTexts().isEmpty());
            QCOMPARE(usersOf(db), before + QStringList{name + u'=' + PasswordDigest(QStringLiteral("newpass"))});
        }
        QCOMPARE(textOf(w, PasswordField), QString());
        QCOMPARE(textOf(w, UserNameField), QString());
        QCOMPARE(w->list()->firstVisible(), 0);
        // Row 0 showing Admin with id 1 confirms the list went back to its top after either
        // outcome.
        click(w, rowLabel(0));
        QCOMPARE(textOf(w, UserNameField), QStringLiteral("Admin"));
        QCOMPARE(textOf(w, UserIdLabel), QStringLiteral("1"));
    }

    void emptyNameAndEmptyPassword() {
        Fixture f;
        auto& db = f.createDatabase(false);
        seed(db);
        const QStringList before = usersOf(db);
        UserWindow* w = open();
        // A password with no name is refused.
        setTextOf(w, PasswordField, QStringLiteral("secret"));
        click(w, AddButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{EmptyNameMessage});
        QCOMPARE(usersOf(db), before);
        // The password box is emptied even on refusal.
        QCOMPARE(textOf(w, PasswordField), QString());

        // An empty password is stored as the digest of the empty text ...
        MessageBox::shownTexts().clear();
        setTextOf(w, UserNameField, QStringLiteral("nopass"));
        click(w, AddButton);
        QVERIFY(MessageBox::shownTexts().isEmpty());
        // An empty password is stored as a sixteen-character digest, so the row's field is never
        // empty.
        QCOMPARE(usersOf(db).last(), QStringLiteral("nopass=") + PasswordDigest(QString()));
        QCOMPARE(PasswordDigest(QString()).size(), 16);

        // ... and that user can never log in: an empty password box is ignored.
        auto* login = qobject_cast<users::LoginWindow*>(nav::show(nav::Window::Login));
        QVERIFY(login);
        setTextOf(login, names::login_window::UserNameField, QStringLiteral("nopass"));
        // Return in the empty password box is ignored.
        QTest::keyClick(child(login, names::login_window::PasswordField), Qt::Key_Return);
        QVERIFY(MessageBox::shownTexts().isEmpty());
        // No failed login is counted and nobody is logged in.
        QCOMPARE(login->failures(), 0);
        QCOMPARE(appState().LoggedInUser, QString());
    }

    void deleteUser() {
        Fixture f;
        auto& db = f.createDatabase();
        seed(db);
        UserWindow* w = open();

        // Nothing selected: the question, then nothing.
        MessageBox::setNextAnswers({MessageBox::Yes});
        // With no user selected, a Yes answer still deletes nothing.
        click(w, DeleteButton);
        QCOMPARE(MessageBox::shownTexts(), QStringList{QStringLiteral("真的要删除吗？！")});
        QCOMPARE(usersOf(db).size(), 15);

        // A row after scrolling selects the user that row shows.
        scroll(w);
        // Three rows down, row 1 shows the fifth user: 用户4 with id 5.
        click(w, rowLabel(1));
        QCOMPARE(textOf(w, UserNameField), QStringLiteral("用户4"));
        QCOMPARE(textOf(w, UserIdLabel), QStringLiteral("5"));
        // Lets the test check that deleting leaves the password box as it was.
        setTextOf(w, PasswordField, QStringLiteral("kept"));
        MessageBox::setNextAnswers({MessageBox::No});
        // Answering No keeps the user.
        click(w, DeleteButton);
        QCOMPARE(usersOf(db).size(), 15);

        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, DeleteButton);
        QCOMPARE(usersOf(db).size(), 14);
        QVERIFY(!usersOf(db).join(u'|').contains(QStringLiteral("用户4=")));
        // The deleted user's id and name are cleared, while the password box keeps its text.
        QCOMPARE(textOf(w, UserIdLabel), QString());
        QCOMPARE(textOf(w, UserNameField), QString());
        QCOMPARE(textOf(w, PasswordField), QStringLiteral("kept"));
        // After a delete the list also returns to its top.
        QCOMPARE(w->list()->firstVisible(), 0);
        QCOMPARE(w->list()->count(), 14);

        // A selected name changed in the box and added is a new user; nothing renames the selected one.
        click(w, rowLabel(0));
        setTextOf(w, UserNameField, QStringLiteral("Admin2"));
        click(w, AddButton);
        // The selected Admin row keeps its name and digest.
        QCOMPARE(usersOf(db).first(), QStringLiteral("Admin=") + PasswordDigest(QStringLiteral("pw")));
        QVERIFY(usersOf(db).last().startsWith(QStringLiteral("Admin2=")));
    }

    void openAndLeave() {
        Fixture f;
        f.createDatabase();
        app::registerWindows();
        // startProgram yields the main window that the user window replaces.
        QPointer<QWidget> main = workspace::startProgram();
        QVERIFY(main);
        click(main, names::main_window::UsersButton);
        // Opening the user window closes the main window.
        QTRY_VERIFY(main.isNull());
        QPointer<QWidget> w = topLevel(WindowName);
        QVERIFY(qobject_cast<UserWindow*>(w.data()));
        click(w, ExitButton);
        QTRY_VERIFY(w.isNull());
        main = topLevelOf<workspace::MainWindow>();
        QVERIFY(main);

        click(main, names::main_window::UsersButton);
        QTRY_VERIFY(main.isNull());
        w = topLevel(WindowName);
        QVERIFY(w);
        w->close(); // the window manager's close button
        QTRY_VERIFY(w.isNull());
        // The main window may be rebuilt after the close returns, hence polling.
        QTRY_VERIFY(topLevelOf<workspace::MainWindow>());
        // Neither way out sets the fixture's end status.
        QVERIFY(!f.endStatus);
    }
};

// QTEST_MAIN creates the QApplication these widget tests need.
QTEST_MAIN(TestUserWindow)
#include "tst_user_window.moc"
