// The administrator's log: what a window's failure writes (its fixed text and cause, never the rest), rotation, the
// file's place, and reportstation-admin log.
#include "admin.h"
#include "app/windows.h"
#include "common/admin_log.h"
#include "store/db_error.h"
#include "test_support.h"
#include "users/login_window_names.h"
#include "users/password_digest.h"
#include "workspace/main_window.h"

#include <QSysInfo>
#include <sys/stat.h>

using namespace rs;
using namespace rs::testing;

namespace {

QString readAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct AdminRun {
    int status;
    QString out;
    QString err;
};

AdminRun runLogCommand(const QStringList& args) {
    QString input;
    QString out;
    QString err;
    QTextStream in(&input);
    QTextStream o(&out);
    QTextStream e(&err);
    const int status = admin::runAdmin(QStringList{QStringLiteral("log")} + args, in, o, e);
    o.flush();
    e.flush();
    return {status, out, err};
}

} // namespace

class TestAdminLog : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;

    QStringList entries() { return adminlog::readFileEntries({}, 0); }

private slots:
    void init() {
        m_log = m_dir.filePath(QStringLiteral("state/reportstation.log"));
        QDir(m_dir.filePath(QStringLiteral("state"))).removeRecursively();
        adminlog::setLogFileForTests(m_log);
        MessageBox::reset();
        MessageBox::setAutomatic(true);
    }
    void cleanup() {
        adminlog::setLogFileForTests({});
        MessageBox::reset();
    }

    // A warning is logged by the fixed text of a known failure and its cause's name: never the rest of the message,
    // which may hold a patient's name or a server's words; a message that is no known failure is not logged.
    void failuresByTheirFixedTextOnly_data() {
        QTest::addColumn<QString>("beginning");
        QTest::addColumn<int>("failure");    // the adminlog::Failure the window names; -1: a warning of no failure
        QTest::addColumn<int>("cause");      // a database error's kind whose wording follows; -1: none
        QTest::addColumn<QString>("logged"); // empty: nothing logged
        using K = store::DbErrorKind;
        using F = adminlog::Failure;
        QTest::newRow("store, disk full")
            << QStringLiteral("病例没有存储！") << int(F::CaseNotStored) << int(K::DiskFull)
            << QStringLiteral("数据库 病例没有存储（原因：DiskFull）");
        QTest::newRow("known failure without a database error")
            << QStringLiteral("病例没有修改！该病例已被另一工作站修改。") << int(F::CaseNotModified) << -1
            << QStringLiteral("数据库 病例没有修改");
        QTest::newRow("server unreachable, the error's own wording")
            << QString() << -1 << int(K::ServerUnreachable)
            << QStringLiteral("数据库服务器 数据库服务器操作失败（原因：ServerUnreachable）");
        QTest::newRow("known failure, server cause")
            << QStringLiteral("无法读取该病例：") << int(F::CaseNotRead) << int(K::PasswordWrong)
            << QStringLiteral("数据库服务器 无法读取病例（原因：PasswordWrong）");
        QTest::newRow("printer") << QStringLiteral("打印失败：打印机拒绝了“张三”的报告") << int(F::PrintFailed) << -1
                                 << QStringLiteral("打印 打印失败");
        QTest::newRow("pacs") << QStringLiteral("报告没有发送：PACS 拒绝了 张三") << int(F::ReportNotSent) << -1
                              << QStringLiteral("DICOM 报告没有发送到 PACS");
        QTest::newRow("input mistake") << QStringLiteral("“张三”不是日期，请按 2026-01-05 的样子填写。") << -1 << -1
                                       << QString();
        QTest::newRow("wrong login") << QStringLiteral("用户名或密码错误！") << -1 << -1 << QString();
    }
    void failuresByTheirFixedTextOnly() {
        QFETCH(QString, beginning);
        QFETCH(int, failure);
        QFETCH(int, cause);
        QFETCH(QString, logged);
        // The rest of a message may hold what the window showed: a patient's name, findings, a server's words.
        QString shown = beginning;
        if (cause >= 0)
            shown +=
                store::DbError::withArgs(store::DbErrorKind(cause), {QStringLiteral("张三"), QStringLiteral("张三")},
                                         QStringLiteral("server said: 张三"))
                    .userMessage();
        shown += QStringLiteral("\n张三 男 45岁 右肺上叶结节");
        if (failure >= 0)
            MessageBox::warning(nullptr, adminlog::Failure(failure), shown);
        else
            MessageBox::warning(nullptr, shown);
        QCOMPARE(MessageBox::shownTexts(), QStringList{shown});
        const QStringList lines = entries();
        if (logged.isEmpty()) {
            QCOMPARE(lines, QStringList());
            return;
        }
        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        QVERIFY2(line.endsWith(u' ' + QSysInfo::machineHostName() + u' ' + logged), qPrintable(line));
        const QDateTime time = adminlog::entryTime(line);
        QVERIFY(time.isValid());
        QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTime())) < 60);
        QVERIFY(!readAll(m_log).contains(QStringLiteral("张三")));
        // A cause noted for one message is not carried over to the next.
        MessageBox::warning(nullptr, adminlog::Failure::CaseNotDeleted, QStringLiteral("病例没有删除！"));
        QVERIFY(entries().last().endsWith(QStringLiteral("数据库 病例没有删除")));
    }

    // The file goes to .1, .1 to .2 … at its size; three older files are kept and read back oldest first.
    void rotation() {
        adminlog::setLogFileForTests(m_log, 400);
        for (int i = 0; i < 60; ++i) {
            if (i % 2)
                adminlog::record(adminlog::Kind::Stop, "程序退出");
            else
                adminlog::record(adminlog::Kind::Start, "程序启动");
        }
        for (int n = 1; n <= adminlog::KeptOlderFiles; ++n)
            QVERIFY(QFileInfo::exists(m_log + u'.' + QString::number(n)));
        QVERIFY(!QFileInfo::exists(m_log + u'.' + QString::number(adminlog::KeptOlderFiles + 1)));
        const qint64 lineSize = readAll(m_log).section(u'\n', 0, 0).toUtf8().size() + 1;
        for (const QString& file : QDir(QFileInfo(m_log).path()).entryList(QDir::Files))
            QVERIFY2(QFileInfo(QFileInfo(m_log).path() + u'/' + file).size() < 400 + lineSize, qPrintable(file));
        const QStringList all = entries();
        QVERIFY(all.size() < 60);
        QVERIFY(all.size() >= 3 * (400 / lineSize));
        QVERIFY(all.last().endsWith(QStringLiteral("退出 程序退出")));
        for (int i = 1; i < all.size(); ++i) {
            QVERIFY(adminlog::entryTime(all[i - 1]) <= adminlog::entryTime(all[i]));
            // Start and stop alternate through the files: no line lost or doubled at a rotation.
            QVERIFY(all[i - 1].endsWith(QStringLiteral("程序启动")) != all[i].endsWith(QStringLiteral("程序启动")));
        }
        QCOMPARE(adminlog::readFileEntries({}, 5), all.mid(all.size() - 5));
    }

    // Without a file given, the log is $XDG_STATE_HOME/reportstation/reportstation.log, in a folder of the user's
    // own; a relative XDG_STATE_HOME is not used.
    void placeOfTheFile() {
        adminlog::setLogFileForTests({});
        if (adminlog::usesJournal())
            QSKIP("this machine runs a system journal: the entries go there");
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        const QString state = m_dir.filePath(QStringLiteral("xdg"));
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        const QString file = adminlog::logFilePath();
        QCOMPARE(file, state + QStringLiteral("/reportstation/reportstation.log"));
        adminlog::record(adminlog::Kind::Start, "程序启动");
        QVERIFY(readAll(file).endsWith(QStringLiteral(" 启动 程序启动\n")));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(file).path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
        qputenv("XDG_STATE_HOME", "relative/state");
        QCOMPARE(adminlog::logFilePath(),
                 QDir::homePath() + QStringLiteral("/.local/state/reportstation/reportstation.log"));
        qputenv("XDG_STATE_HOME", saved);
    }

    // reportstation-admin log: the recent entries, or those since a day or a moment; a --since that is no date is
    // a usage mistake.
    void adminCommand() {
        AdminRun run = runLogCommand({});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QString());
        QVERIFY(run.err.contains(QStringLiteral("没有记录")));

        adminlog::record(adminlog::Kind::Start, "程序启动");
        MessageBox::warning(nullptr, adminlog::Failure::PrintFailed, QStringLiteral("打印失败：没有打印机"));
        adminlog::record(adminlog::Kind::Stop, "程序退出");
        run = runLogCommand({});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, entries().join(u'\n') + u'\n');
        QCOMPARE(run.out.count(u'\n'), 3);

        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        QCOMPARE(runLogCommand({QStringLiteral("--since"), today}).out, run.out);
        QCOMPARE(runLogCommand({QStringLiteral("--since"), today + QStringLiteral(" 00:00")}).out, run.out);
        run = runLogCommand({QStringLiteral("--since"), tomorrow});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QString());

        run = runLogCommand({QStringLiteral("--since"), QStringLiteral("昨天")});
        QCOMPARE(run.status, 2);
        QVERIFY(run.err.contains(QStringLiteral("“昨天”不是日期")));
        QCOMPARE(run.out, QString());
    }

    // A login that fails on the database is logged, and nothing typed into the login window is: neither the
    // password, nor its digest, nor the name.
    void loginFailureWithoutWhatWasTyped() {
        Fixture f;
        if (onServer())
            QSKIP("the file engine's failure");
        adminlog::setLogFileForTests(m_log); // the fixture's own file otherwise
        const QString password = QStringLiteral("Geheim-口令-2026");
        f.createDatabase(false).insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
                                       {QStringLiteral("王医生"), users::PasswordDigest(password)});
        app::registerWindows();
        QPointer<QWidget> main = workspace::startProgram();
        QVERIFY(main && !main->isVisible());
        QWidget* login = topLevel(names::login_window::WindowName);
        QVERIFY(login);
        // The archive's medium fails while the login window waits: every byte of the file reads as garbage.
        QFile file(f.settings().databasePath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write(QByteArray(file.size(), 'Z')) == file.size());
        file.close();
        setTextOf(login, names::login_window::UserNameField, QStringLiteral("王医生"));
        auto* box = child<QLineEdit>(login, names::login_window::PasswordField);
        box->setText(password);
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(!MessageBox::shownTexts().isEmpty());
        QVERIFY(MessageBox::shownTexts().last().startsWith(QStringLiteral("无法核对用户名和密码：")));
        const QStringList lines = entries();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("数据库 无法核对用户名和密码（原因：")),
                 qPrintable(lines.first()));
        const QString text = readAll(m_log);
        for (const QString& secret : {password, users::PasswordDigest(password), QStringLiteral("王医生")})
            QVERIFY2(!text.contains(secret), qPrintable(secret));
    }
};

QTEST_MAIN(TestAdminLog)
#include "tst_admin_log.moc"
