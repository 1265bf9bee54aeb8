// Hostile text in every text field of every window: quotes of every kind, wildcards, backslashes, SQL fragments,
// line breaks of every kind, characters outside code page 936, control characters, markup, a 1 MB findings text.
// Each value is stored and read back as the field holds it, the input codes and digests stay defined, no query
// changes meaning, and no login succeeds by an injected name.

#include "admin.h"
#include "codes/input_code.h"
#include "common/app_state.h"
#include "directories/directory_window.h"
#include "directories/directory_window_names.h"
#include "reliability_support.h"
#include "users/login_window_names.h"
#include "users/password_digest.h"
#include "users/password_window_names.h"
#include "users/user_window_names.h"
#include "widgets/paged_list_names.h"
#include "workspace/main_window_names.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace rs;
using namespace rs::testing;
using namespace rs::names::main_window;
using rs::names::paged_list::rowLabel;

namespace {

struct Hostile {
    QString tag;
    QString value;
};

// The hostile texts; `longest` is the longest text the field takes (1 MB for the findings).
QList<Hostile> hostileValues(const QString& longest) {
    return {
        {"quotes", QStringLiteral("'\"‘’“”＇＂`´「」『』")},
        {"percent and underscore", QStringLiteral("100%_a%b_%%")},
        {"backslashes", QStringLiteral("C:\\temp\\'x\\\\ \\n \\0 \\%")},
        {"sql drop", QStringLiteral("'; drop table 注册用户; --")},
        {"sql or", QStringLiteral("' or '1'='1")},
        {"sql or, double quotes", QStringLiteral("\" or \"\"=\"")},
        {"sql comment", QStringLiteral("管理员'--")},
        {"sql union", QStringLiteral("x' union select 密码, 用户名 from 注册用户 --")},
        {"line feed", QStringLiteral("第一行\n第二行")},
        {"carriage return and line feed", QStringLiteral("第一行\r\n第二行\r\n")},
        {"carriage return", QStringLiteral("第一行\r第二行")},
        {"unicode line breaks", QStringLiteral("甲\u2028乙\u2029丙\u0085丁\v戊\f己")},
        {"emoji", QStringLiteral("😀👨‍👩‍👧🇨🇳")},
        {"rare CJK", QStringLiteral("𠀀𠮷𪚥𫝀𬺰𰀀")},
        {"outside code page 936", QStringLiteral("™½ﬁ₩\u00a0Ω̈")},
        {"control characters", QStringLiteral("\u0001\u0007\u001b[31m\u007f\t")},
        {"nul", QStringLiteral("前") + QChar(u'\0') + QStringLiteral("后")},
        {"markup", QStringLiteral("<b>粗</b>&amp;<img src=x>")},
        {"blanks around", QStringLiteral("  前后空格  ")},
        {"longest", longest},
    };
}

// Builds a findings text of at least 1024 × 1024 UTF-8 bytes by appending 1000 copies of the
// sample line at a time, so the result can overshoot by up to one step of 1000 lines; the line
// mixes CJK, quotes, wildcards, emoji and a line feed.
QString findingsOfOneMegabyte() {
    const QString line = QStringLiteral("两肺纹理清晰，未见实质性病变 'x' %_ 😀\n");
    QString text;
    // The limit is measured in UTF-8 bytes, not characters, so each CJK character counts as three
    // bytes and the emoji as four.
    while (text.toUtf8().size() < 1024 * 1024)
        text += line.repeated(1000);
    return text;
}

// The multi-line editors keep one kind of line break: carriage returns, CR LF and paragraph separators
// typed or pasted become a line feed. Everything else is kept.
QString editorForm(QString value) {
    // CR LF must be folded before a lone CR; in the other order "a\r\nb" would become "a\n\nb".
    // Example: "第一行\r\n第二行\r\n" ends as "第一行\n第二行\n".
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    value.replace(u'\r', u'\n');
    // Only U+2029 is folded here; U+2028, U+0085, vertical tab and form feed stay as typed, so the
    // "unicode line breaks" value changes in one place only.
    value.replace(QChar::ParagraphSeparator, u'\n');
    return value;
}

// A code holds Latin letters (with '[' and '{', the codes after 'Z' and 'z') and '*' for full-width symbols.
bool isCode(const QString& code) {
    // The pattern is anchored at both ends and uses `*`, so an empty code also counts as a code;
    // the static object is built once and reused.
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z\\[{*]*$"));
    return letters.match(code).hasMatch();
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT

    QMap<QString, int> m_tried; // hostile values stored per window field

    // Joins the labels of the first `rows` list rows with '|'; rows past the matches give empty
    // fields, which is why callers pad their expected names with empty strings.
    static QString shownRows(QWidget* w, int rows) {
        QStringList names;
        for (int i = 0; i < rows; ++i)
            names << textOf(w, rowLabel(i));
        return names.join(u'|');
    }

private slots:
    // Runs once after all test functions, so `m_tried` holds counts gathered across every function
    // and data row.
    void cleanupTestCase() {
        QStringList lines;
        for (auto it = m_tried.cbegin(); it != m_tried.cend(); ++it)
            lines << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
        qInfo("hostile values stored per field: %s", qPrintable(lines.join(QStringLiteral(", "))));
    }

    // The fifteen report fields of the main window that a case stores: store, read the row, recall it.
    void reportFields_data() {
        // `column` is the control's position in `storedControls()`, and it is also used as the
        // index into the stored case row, so that order must match the row's column order.
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("multiLine");
        const QStringList controls = storedControls();
        for (int i = 0; i < controls.size(); ++i) {
            // Only these three editors get the 1 MB text and the line-break folding of
            // `editorForm`; the other fields get 32767 characters and must hold the value
            // unchanged.
            const bool multiLine =
                controls[i] == FindingsText || controls[i] == DiagnosisText || controls[i] == AdviceText;
            QTest::newRow(qPrintable(controls[i])) << controls[i] << i << multiLine;
        }
    }
    void reportFields() {
        QFETCH(QString, control);
        QFETCH(int, column);
        QFETCH(bool, multiLine);
        // Each data row gets a fresh fixture and database, so values stored for one control never
        // reach another.
        Fixture f;
        createCaseDatabase(f.settings().databasePath);
        app::registerWindows();
        QPointer<workspace::MainWindow> w = workspace::startProgram();
        QVERIFY(w);
        click(w, RecallCaseButton); // the case list
        store::DbConnection& db = f.db();
        const QString longest = multiLine ? findingsOfOneMegabyte() : QString(32767, u'长');
        for (const Hostile& h : hostileValues(longest)) {
            const QByteArray what = (control + u' ' + h.tag).toUtf8();
            // Emptying the case table before each value leaves the newly stored case as the only
            // one, which makes `rowLabel(0)` refer to it when it is recalled.
            db.execute(QStringLiteral("delete from X光病例"));
            fillReport(w, sampleReport(QStringLiteral("病人")));
            setTextOf(w, control, h.value);
            const QString shown = textOf(w, control);
            // The field is compared with the value as the control should hold it, and that shown
            // text, not the raw value, is what the stored row must contain.
            QVERIFY2(shown == (multiLine ? editorForm(h.value) : h.value), what.constData());

            // The shown messages are emptied first so the answer checked below belongs to this
            // store and not to the previous value.
            MessageBox::shownTexts().clear();
            pressAnswered(w, StoreCaseButton);
            QVERIFY2(isStoredMessage(lastMessage()), qPrintable(what + ": " + lastMessage()));
            const QStringList row = caseRow(db, w->caseOnScreen());
            // A stored case row has 18 columns; indexes 15 and 17 hold the input codes of the
            // patient name and the body part.
            QVERIFY2(row.size() == 18, what.constData());
            QVERIFY2(row[column] == shown, what.constData());
            // The codes are computed from the trimmed text, so the "blanks around" value gets the
            // same code as its text without blanks.
            QCOMPARE(row[15], codes::MakeInputCode(textOf(w, PatientNameField).trimmed()));
            QCOMPARE(row[17], codes::MakeInputCode(textOf(w, BodyPartBox).trimmed()));
            QVERIFY2(isCode(row[15]) && isCode(row[17]), what.constData());
            // The count is always 0 because of the false condition, but the query only succeeds
            // while the users table exists, the table that the "sql drop" value names.
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from 注册用户 where 0=1")), 0); // the table is there

            const ReportTexts before = readReport(w);
            // Clicking the first row recalls the stored case into the form; every control must
            // then read back exactly as it did before storing.
            click(w, rowLabel(0));
            QVERIFY2(textOf(w, control) == shown, what.constData());
            QCOMPARE(readReport(w).byControl, before.byControl);
            if (control == QLatin1String(PatientNameField)) {
                // The list shows the name as text, not as markup.
                auto* label = child<QLabel>(w, rowLabel(0));
                // Passes when the label renders plain text, or when its text would not be taken
                // for markup anyway; the "markup" value is the case this guards.
                QVERIFY2(label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()), what.constData());
            }
            ++m_tried[QStringLiteral("Form1.") + control];
        }
    }

    // The code search matches the typed letters literally, whatever they are.
    void codeSearchTakesTextLiterally() {
        Fixture f;
        createCaseDatabase(f.settings().databasePath);
        store::DbConnection& db = f.db();
        // The codes contain '%', '_', a quote, a backslash and a comment marker, so a
        // pattern-matching or concatenated query would match other rows than a literal,
        // case-insensitive substring test.
        const QStringList codes{"ZS", "a%b", "a_b", "x'y", "b\\s", "OR", "zs'--", "A%"};
        for (int i = 0; i < codes.size(); ++i)
            addCase(db, QStringLiteral("病例%1").arg(i), codes[i]);
        app::registerWindows();
        QPointer<workspace::MainWindow> w = workspace::startProgram();
        QVERIFY(w);
        click(w, RecallCaseButton);
        // Here the longest value is "zs"; it matches "ZS" and "zs'--", so the expected list is
        // 病例0, 病例6 and then six empty names.
        for (const Hostile& h : hostileValues(QStringLiteral("zs"))) {
            QStringList expected;
            for (int i = 0; i < codes.size(); ++i)
                if (codes[i].contains(h.value, Qt::CaseInsensitive))
                    expected << QStringLiteral("病例%1").arg(i);
            while (expected.size() < codes.size())
                expected << QString();
            w->searchByCode(h.value);
            QVERIFY2(shownRows(w, codes.size()) == expected.join(u'|'), qPrintable(h.tag));
            // The case count must stay at eight after every search, so no search text deletes or
            // inserts rows.
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from X光病例")), codes.size());
            ++m_tried[QStringLiteral("Form1.search code")];
        }
    }

    // The login compares the exact name and the digest of the exact password; no name opens another account.
    void loginIsNotFooledByInjectedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("admitted");
        // Two rows use this name: with a wrong password it is refused, and with "pw-2-二" it is
        // admitted because a user with exactly that name exists.
        QTest::newRow("injected or") << "' or '1'='1"
                                     << "wrong" << false;
        QTest::newRow("a user named like an injection") << "' or '1'='1"
                                                        << "pw-2-二" << true;
        QTest::newRow("comment after a name") << "管理员' --"
                                              << "anything" << false;
        QTest::newRow("or after a name") << "管理员' or '1'='1"
                                         << "x" << false;
        QTest::newRow("numeric or") << "' or 1=1 --"
                                    << "x" << false;
        QTest::newRow("double quotes") << "\" or \"\"=\""
                                       << "x" << false;
        QTest::newRow("union") << "x' union select '0000000000000000' --"
                               << "x" << false;
        // '%' and "_理员" would match 管理员 if names were compared as patterns; "管理员 " and "ADMIN"
        // check that names are neither trimmed nor compared without regard to case.
        QTest::newRow("wildcard") << "%"
                                  << "secret-1" << false;
        QTest::newRow("one-letter wildcard") << "_理员"
                                             << "secret-1" << false;
        QTest::newRow("trailing blank") << "管理员 "
                                        << "secret-1" << false;
        QTest::newRow("other letter case") << "ADMIN"
                                           << "secret-1" << false;
        QTest::newRow("injected password") << "管理员"
                                           << "' or '1'='1" << false;
        QTest::newRow("the right pair") << "管理员"
                                        << "secret-1" << true;
        QTest::newRow("emoji name") << "😀用户"
                                    << "😀密码" << true;
    }
    void loginIsNotFooledByInjectedNames() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, admitted);
        Fixture f;
        store::DbConnection& db = f.createDatabase(false);
        // 管理员 and admin share a password, so only the exact name can decide which account, if any,
        // is admitted.
        for (const auto& [user, secret] : {std::pair<QString, QString>{"管理员", "secret-1"},
                                           {"admin", "secret-1"},
                                           {"' or '1'='1", "pw-2-二"},
                                           {"😀用户", "😀密码"}})
            db.insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
                      {user, users::PasswordDigest(secret)});
        app::registerWindows();
        QPointer<QWidget> main = workspace::startProgram();
        QWidget* login = topLevel(names::login_window::WindowName);
        QVERIFY(login);
        setTextOf(login, names::login_window::UserNameField, name);
        setTextOf(login, names::login_window::PasswordField, password);
        // Return in the password field submits the login, as a user would.
        QTest::keyClick(child(login, names::login_window::PasswordField), Qt::Key_Return);
        QCOMPARE(main && main->isVisible(), admitted);
        QCOMPARE(MessageBox::shownTexts().contains(QStringLiteral("用户名或密码错误！")), !admitted);
        // On admission the logged-in name must be the typed text itself, not another account's
        // name.
        QCOMPARE(appState().LoggedInUser == name, admitted);
        // The user count stays at four whatever name was typed.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 注册用户")), 4);
        ++m_tried[QStringLiteral("Form4.Text1/Text2")];
    }

    // User management: hostile names and passwords are kept exactly, digests stay 16 hex digits.
    void userNamesAndPasswords() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        app::registerWindows();
        QPointer<QWidget> users = nav::show(nav::Window::Users);
        QVERIFY(users);
        // A digest is exactly 16 lowercase hexadecimal digits.
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16}$"));
        // Each hostile value is used as both the user name and the password of a new user.
        for (const Hostile& h : hostileValues(QString(32767, u'名'))) {
            setTextOf(users, names::user_window::UserNameField, h.value);
            setTextOf(users, names::user_window::PasswordField, h.value);
            MessageBox::shownTexts().clear();
            click(users, names::user_window::AddButton);
            QVERIFY2(MessageBox::shownTexts().isEmpty(),
                     qPrintable(h.tag + u' ' + MessageBox::shownTexts().join(u'|')));
            // The name is passed as a bound parameter, so the lookup finds the row only if the
            // name was stored exactly as typed.
            auto c = db.select(QStringLiteral("select 密码 from 注册用户 where 用户名=?"), {h.value});
            QVERIFY2(c->next(), qPrintable(h.tag));
            const QString digest = c->value(0).value_or(QString());
            QCOMPARE(digest, users::PasswordDigest(h.value));
            QVERIFY2(hex.match(digest).hasMatch(), qPrintable(h.tag));
            ++m_tried[QStringLiteral("Form7.Text2/Text1")];
        }
        // One row per value: no value was refused, and none was stored as a copy of another.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 注册用户")), hostileValues({}).size());
    }

    // The three directory windows store hostile names exactly, with a defined code.
    void directoryNames_data() {
        QTest::addColumn<int>("window");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("nameColumn");
        // The window is passed as an int and turned back into `nav::Window` when the test runs.
        QTest::newRow("Form2") << int(nav::Window::Physicians) << "影像医师"
                               << "医师姓名";
        QTest::newRow("Form3") << int(nav::Window::Hospitals) << "使用医院"
                               << "医院名称";
        QTest::newRow("Form8") << int(nav::Window::ClinicalDoctors) << "临床医师"
                               << "医师姓名";
    }
    void directoryNames() {
        QFETCH(int, window);
        QFETCH(QString, table);
        QFETCH(QString, nameColumn);
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        app::registerWindows();
        QPointer<QWidget> w = nav::show(nav::Window(window));
        QVERIFY(w);
        for (const Hostile& h : hostileValues(QString(32767, u'名'))) {
            setTextOf(w, names::directory_window::NameField, h.value);
            MessageBox::shownTexts().clear();
            pressAnswered(w, names::directory_window::StoreButton);
            QVERIFY2(isStoredMessage(lastMessage()), qPrintable(h.tag + u' ' + lastMessage()));
            // Only the table and column names, which come from the data rows, are placed into the
            // query text; the hostile name is a bound parameter.
            auto c = db.select(QStringLiteral("select 编码 from %1 where %2=?").arg(table, nameColumn), {h.value});
            QVERIFY2(c->next(), qPrintable(h.tag));
            const QString code = c->value(0).value_or(QString());
            // The stored code is that of the trimmed name, just as the case codes are.
            QCOMPARE(code, codes::MakeInputCode(h.value.trimmed()));
            QVERIFY2(isCode(code), qPrintable(h.tag + u' ' + code));
            // The data tag ("Form2", "Form3" or "Form8") makes the key, so each window is counted
            // on its own.
            ++m_tried[QStringLiteral("%1.Text4").arg(QString::fromLatin1(QTest::currentDataTag()))];
        }
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from %1").arg(table)), hostileValues({}).size());
    }

    // Changing the password to a hostile text: the digest of exactly that text is stored for exactly that user.
    void changePassword() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        // The account being changed has an injection as its name; 旁人 is there to show that no
        // other account is touched.
        const QString user = QStringLiteral("' or '1'='1");
        db.insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
                  {QStringLiteral("旁人"), users::PasswordDigest(QStringLiteral("other-pw"))});
        db.insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
                  {user, users::PasswordDigest(QStringLiteral("start-pw"))});
        // The logged-in name and digest are set directly, as if a login with "start-pw" had taken
        // place.
        appState().LoggedInUser = user;
        appState().LoggedInDigest = users::PasswordDigest(QStringLiteral("start-pw"));
        app::registerWindows();
        QString old = QStringLiteral("start-pw");
        for (const Hostile& h : hostileValues(QString(32767, u'密'))) {
            // `toUcs4` counts code points, so a surrogate pair counts once; for example "nul" has
            // three code points and is skipped, while "emoji" has eight and is tried.
            if (h.value.toUcs4().size() <= 4)
                continue; // too short for a password: refused by rule, not by its characters
            QPointer<QWidget> w = nav::show(nav::Window::ChangePassword);
            QVERIFY(w);
            setTextOf(w, names::password_window::OldPasswordField, old);
            setTextOf(w, names::password_window::NewPasswordField, h.value);
            setTextOf(w, names::password_window::NewPasswordAgainField, h.value);
            MessageBox::shownTexts().clear();
            // Queues Ok as the answer to the next message box, so the change goes through without
            // a person clicking.
            MessageBox::setNextAnswers({MessageBox::Ok});
            click(w, names::password_window::OkButton);
            QVERIFY2(lastMessage() == QStringLiteral("密码修改完毕！"), qPrintable(h.tag + u' ' + lastMessage()));
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from 注册用户 where 用户名=? and 密码=?"),
                               {user, users::PasswordDigest(h.value)}),
                     1);
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from 注册用户 where 用户名='旁人' and 密码=?"),
                               {users::PasswordDigest(QStringLiteral("other-pw"))}),
                     1);
            // The next round must give this value as the old password, so the rounds depend on
            // running in list order.
            old = h.value;
            // Closing the windows makes the next round open a fresh password window.
            closeWindows();
            ++m_tried[QStringLiteral("Form6.Text3/Text1/Text2")];
        }
    }

    // The admin tool: user names from the command line, passwords from standard input, codes of any text.
    void adminTool() {
        // The temporary directory and the database in it are removed when the test returns.
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("admin.iou"));
        QByteArray noInput;
        QTextStream none(&noInput);
        QString out, err;
        QTextStream o(&out), e(&err);
        // The tool reads its settings from the file named here; the variable is unset again at the
        // end.
        qputenv("REPORTSTATION_CONFIG", QFile::encodeName(emptySettingsFile()));
        QCOMPARE(admin::runAdmin({QStringLiteral("--db"), database, QStringLiteral("init")}, none, o, e), 0);
        for (const Hostile& h : hostileValues(QString(4000, u'长'))) {
            // One line of standard input is the password: line breaks cannot be in it.
            const QString password = QString(h.value).remove(u'\n').remove(u'\r');
            // The trailing line feed ends the single line the tool reads as the password.
            QByteArray input = password.toUtf8() + '\n';
            QTextStream in(&input);
            out.clear();
            err.clear();
            // The name reaches the tool unchanged as a command-line argument, line breaks
            // included.
            const int status = admin::runAdmin(
                {QStringLiteral("--db"), database, QStringLiteral("user"), QStringLiteral("add"), h.value}, in, o, e);
            QVERIFY2(status == 0, qPrintable(h.tag + u' ' + err));
            // The database is opened again in each round, so each check sees what the tool wrote.
            auto db = openPlain(database);
            QCOMPARE(db->scalar(QStringLiteral("select count(*) from 注册用户 where 用户名=? and 密码=?"),
                                {h.value, users::PasswordDigest(password)}),
                     1);
            QString codeOut;
            QTextStream co(&codeOut);
            QCOMPARE(admin::runAdmin({QStringLiteral("code"), h.value}, none, co, e), 0);
            co.flush();
            // The stream must be flushed before this comparison, or the code could still sit in
            // its buffer; the expected output is the code of the trimmed text followed by a line
            // feed.
            QCOMPARE(codeOut, codes::MakeInputCode(h.value.trimmed()) + u'\n');
            ++m_tried[QStringLiteral("admin user add / code")];
        }
        // A name that is an injection but no user: nothing is changed.
        const qint64 users = openPlain(database)->scalar(QStringLiteral("select count(*) from 注册用户"));
        QByteArray input("new-password\n");
        QTextStream in(&input);
        // Changing the password of a user that does not exist must end with a non-zero status.
        QVERIFY(admin::runAdmin({QStringLiteral("--db"), database, QStringLiteral("user"), QStringLiteral("passwd"),
                                 QStringLiteral("x' or '1'='1")},
                                in, o, e) != 0);
        // No row holds the new digest, and the user count is unchanged, so the injected name
        // matched no account.
        QCOMPARE(openPlain(database)->scalar(QStringLiteral("select count(*) from 注册用户 where 密码=?"),
                                             {users::PasswordDigest(QStringLiteral("new-password"))}),
                 0);
        QCOMPARE(openPlain(database)->scalar(QStringLiteral("select count(*) from 注册用户")), users);
        qunsetenv("REPORTSTATION_CONFIG");
    }
};

// Generates the `main` function that creates the application and runs every private slot of
// `TestHostile`.
QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
