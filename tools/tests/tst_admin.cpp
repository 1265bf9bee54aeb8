/*
 * Tests the administration tool by running its built binary as a separate process, the way an
 * administrator would: each run gets a settings file through the environment, optional standard
 * input, and possibly a changed process (a file-size limit, standard output on /dev/full, another
 * user). Each check reads back the exit status, standard output, standard error and what is left
 * on disk. Some checks also open the tool's database file directly with the default store password
 * to set up a state (a half-filled search index, changed or deleted cases, a version turned back
 * or forward, audit rows altered) or to check what the tool wrote. Folder and node snapshots taken
 * before a refused command are compared with those taken after it, to show that it changed
 * nothing. All test slots share one temporary folder, each with its own file names.
 */
#include "admin.h"
#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "schema/schema.h"
#include "schema_versions.h"
#include "search/search_tables.h"
#include "store/recordset.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"
#include "users/password_digest.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace rs;

// The fixture: m_dir is a temporary folder shared by every slot. The database files, settings
// files and output files of all slots live in it, under separate names.
class TestAdmin : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // status is the tool's exit code. out and err are its two streams, decoded as UTF-8.
    struct Run {
        int status;
        QString out;
        QString err;
    };
    // Runs the real program, as an administrator does, with `input` on standard input; with the settings file
    // settings (an empty one unless given), as the user nobody when asked.
    Run admin(const QStringList& args, const QByteArray& input = {}, const QString& settings = {},
              bool asNobody = false) {
        // The environment variable always points at a settings file, the given one or an empty
        // file in m_dir. That way each run reads a known file instead of one picked up from the
        // environment.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REPORTSTATION_CONFIG"), settings.isEmpty() ? emptySettings() : settings);
        p.setProcessEnvironment(env);
        // setpriv switches to uid and gid 65534 with no extra groups, then executes the tool with
        // the same arguments. This keeps the tool out of files through their modes while the test
        // itself runs as root.
        if (asNobody)
            p.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                    QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral(ADMIN_BINARY)} +
                        args);
        else
            p.start(QStringLiteral(ADMIN_BINARY), args);
        // The input is written before standard input is closed, so a tool reading a password gets
        // the given bytes and then end of input. Empty input gives end of input at once.
        p.write(input);
        p.closeWriteChannel();
        // Waits up to 60 s for the tool to end.
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // The same with the process set up first: its standard output, its limits.
    Run adminWith(const QStringList& args, const std::function<void(QProcess&)>& setUp, const QByteArray& input = {}) {
        // Like admin(), but always with the empty settings file. setUp runs after the environment
        // is set and before the start, so it can redirect standard output or add a child modifier.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REPORTSTATION_CONFIG"), emptySettings());
        p.setProcessEnvironment(env);
        setUp(p);
        p.start(QStringLiteral(ADMIN_BINARY), args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // A disk that takes no more than `bytes` of any file, as a full one does: the tool's writes fail (EFBIG).
    static std::function<void(QProcess&)> diskFullAfter(rlim_t bytes) {
        // The modifier runs in the child after fork and before exec, so the limit binds only the
        // tool and never the test process. Soft and hard limits are both set to bytes. With 16, as
        // used below, no file can grow past its first 16 bytes.
        return [bytes](QProcess& p) {
            p.setChildProcessModifier([bytes] {
                const rlimit limit{bytes, bytes};
                setrlimit(RLIMIT_FSIZE, &limit);
            });
        };
    }
    // What is at a path, not followed: its type and, for a regular file, its bytes.
    static QByteArray nodeState(const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return "<none>";
        // The file-type bits and the device number: a different kind of node, or another device,
        // changes the state. Only a regular file adds its content; a link's target is compared on
        // its own.
        QByteArray state = QByteArray::number(st.st_mode & S_IFMT) + ':' + QByteArray::number(quint64(st.st_rdev));
        if (S_ISREG(st.st_mode)) {
            QFile f(path);
            state += f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        }
        return state;
    }
    // Made once, the first time it is needed: opening a QFile for writing creates it with zero
    // bytes.
    QString emptySettings() const {
        const QString file = m_dir.filePath(QStringLiteral("empty.ini"));
        if (!QFileInfo::exists(file))
            QFile(file).open(QIODevice::WriteOnly);
        return file;
    }
    QString db(const QString& name) const { return m_dir.filePath(name); }
    // Every file in a folder with its content: what a refused command leaves is compared with what was there.
    static QMap<QString, QByteArray> folderState(const QString& folder) {
        QMap<QString, QByteArray> state;
        for (const QFileInfo& info :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            QFile f(info.filePath());
            state.insert(info.fileName(), info.isDir()                  ? QByteArray("<folder>")
                                          : f.open(QIODevice::ReadOnly) ? f.readAll()
                                                                        : QByteArray("<unreadable>"));
        }
        return state;
    }
    // Opens the file the tool made with the store's default password, so the test reads and writes
    // the same database the tool uses.
    std::unique_ptr<store::SqlCipherConnection> open(const QString& name) {
        return std::make_unique<store::SqlCipherConnection>(db(name), store::StoreSettings::defaultPassword());
    }

private slots:
    // search lists the cases of the words and options, one a line; reindex rebuilds the index and the search
    // answers the same after it.
    void searchAndReindex() {
        // The demo database holds 12 cases, the count that check and reindex report further down.
        const QString file = db(QStringLiteral("search.iou"));
        QCOMPARE(admin({QStringLiteral("--db"), file, QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        const QStringList words = {QStringLiteral("--db"),   file,
                                   QStringLiteral("search"), QStringLiteral("结节"),
                                   QStringLiteral("--in"),   QStringLiteral("diagnosis")};
        // The search is restricted to the diagnosis field. Each case found is one tab-separated
        // line on standard output, starting with its number; the count goes to standard error, so
        // standard output holds only cases.
        const Run found = admin(words);
        QCOMPARE(found.status, 0);
        const QStringList lines = found.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("7\t周杰\t2026-11-05\t2026-11-05\t彩超\t")), qPrintable(lines[0]));
        QVERIFY(lines[0].contains(QStringLiteral("结节")));
        QVERIFY(found.err.contains(QStringLiteral("共找到 1 个病例")));
        // Code, modality and start date together match 2 cases. --limit 1 lists one line, and the
        // note on standard error gives both numbers. The date is given with slashes and without
        // leading zeros.
        const Run byCode =
            admin({QStringLiteral("--db"), file, QStringLiteral("search"), QStringLiteral("--code"),
                   QStringLiteral("zs"), QStringLiteral("--modality"), QStringLiteral("X光"), QStringLiteral("--from"),
                   QStringLiteral("2026/11/1"), QStringLiteral("--limit"), QStringLiteral("1")});
        QCOMPARE(byCode.status, 0);
        QVERIFY2(byCode.out.startsWith(QStringLiteral("1\t张三\t")), qPrintable(byCode.out));
        QCOMPARE(byCode.out.count(u'\n'), 1);
        QVERIFY2(byCode.err.contains(QStringLiteral("共找到 2 个病例，列出前 1 个")), qPrintable(byCode.err));
        // A field --in does not know, a date it cannot read, a negative limit, and no search word
        // at all: each is a command-line mistake with status 2 and the error prefix.
        for (const QStringList& wrong :
             {QStringList{QStringLiteral("--in"), QStringLiteral("title"), QStringLiteral("x")},
              QStringList{QStringLiteral("--from"), QStringLiteral("昨天"), QStringLiteral("x")},
              QStringList{QStringLiteral("--limit"), QStringLiteral("-1"), QStringLiteral("x")}, QStringList{}}) {
            const Run refused = admin(QStringList{QStringLiteral("--db"), file, QStringLiteral("search")} + wrong);
            QCOMPARE(refused.status, 2);
            QVERIFY2(refused.err.contains(QStringLiteral("错误：")), qPrintable(refused.err));
        }
        // An index not filled yet (as an upgrade leaves it) is told by check, found through all the same, and
        // filled where it stopped.
        {
            // The index is restarted, then filled with a callback that returns false, and
            // fillIndex reports that it did not finish. The connection closes at the end of the
            // block, before the tool opens the file.
            auto opened = open(QStringLiteral("search.iou"));
            store::restartIndex(*opened);
            QVERIFY(!store::fillIndex(
                *opened, [](qint64, qint64) { return false; }, 5));
        }
        // check reports how far the index got: 5 of 12 cases is 41.7%, shown as 41%, so the
        // percentage is rounded down.
        const Run halfway = admin({QStringLiteral("--db"), file, QStringLiteral("check")});
        QCOMPARE(halfway.status, 0);
        QVERIFY2(halfway.out.contains(QStringLiteral("检索索引正在建立：已完成到编号 5/12（41%）")),
                 qPrintable(halfway.out));
        // While the index is only partly filled, the same search must still print the same lines.
        QCOMPARE(admin(words).out, found.out);
        // reindex resumes the half-filled index and says so. A second reindex finds it complete
        // and reports the 12 cases. The search output stays the same throughout.
        const Run reindex = admin({QStringLiteral("--db"), file, QStringLiteral("reindex")});
        QCOMPARE(reindex.status, 0);
        QVERIFY2(reindex.out.contains(QStringLiteral("接着上次中断的地方继续")), qPrintable(reindex.out));
        QCOMPARE(admin(words).out, found.out);
        const Run checked = admin({QStringLiteral("--db"), file, QStringLiteral("check")});
        QVERIFY2(checked.out.contains(QStringLiteral("检索索引已建立（12 个病例）")), qPrintable(checked.out));
        const Run again = admin({QStringLiteral("--db"), file, QStringLiteral("reindex")});
        QCOMPARE(again.status, 0);
        QVERIFY2(again.out.contains(QStringLiteral("检索索引已建立：12 个病例")), qPrintable(again.out));
        QCOMPARE(admin(words).out, found.out);
    }

    void initRefusesToOverwriteAndChecks() {
        // The first init succeeds and names the file it made.
        const Run first = admin({QStringLiteral("--db"), db(QStringLiteral("a.iou")), QStringLiteral("init")});
        QCOMPARE(first.status, 0);
        QVERIFY(first.out.contains(db(QStringLiteral("a.iou"))));
        // The file's bytes are read before the second init, so any rewrite of the file shows.
        const QByteArray before = [&] {
            QFile f(db(QStringLiteral("a.iou")));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // init on an existing file fails with a message and leaves every byte as it was.
        const Run second = admin({QStringLiteral("--db"), db(QStringLiteral("a.iou")), QStringLiteral("init")});
        QVERIFY(second.status != 0);
        QVERIFY(second.err.contains(QStringLiteral("已经存在")));
        QFile after(db(QStringLiteral("a.iou")));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);

        auto conn = open(QStringLiteral("a.iou"));
        // A fresh file has empty template and case tables and exactly one control row with the
        // password-login marker. check accepts it.
        for (const QString& t : store::schema::templateTables() + QStringList{store::schema::CaseTable})
            QCOMPARE(conn->scalar(QStringLiteral("select count(*) from %1").arg(t)), 0);
        QCOMPARE(conn->scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                              {QString::fromLatin1(store::PasswordLoginMarker)}),
                 1);
        QCOMPARE(admin({QStringLiteral("--db"), db(QStringLiteral("a.iou")), QStringLiteral("check")}).status, 0);
    }

    void demoDatabaseIsUsable() {
        QCOMPARE(admin({QStringLiteral("--db"), db(QStringLiteral("demo.iou")), QStringLiteral("init"),
                        QStringLiteral("--demo")})
                     .status,
                 0);
        auto conn = open(QStringLiteral("demo.iou"));
        // Each template table has at least 3 rows. The query counts rows whose modality text
        // followed by 模板 differs from the table's name, so a table named X模板 may only hold rows
        // whose modality is X.
        for (const QString& t : store::schema::templateTables()) {
            QVERIFY2(conn->scalar(QStringLiteral("select count(*) from %1").arg(t)) >= 3, qPrintable(t));
            // Every row carries its own modality's text, so the filtered body-part lists find them.
            QCOMPARE(conn->scalar(QStringLiteral("select count(*) from %1 where 影像分类 || '模板' <> ?").arg(t), {t}),
                     0);
        }
        // The demo holds 12 cases, exactly one of them with the given name and code, some doctors,
        // no registered users, and the direct-entry marker.
        QCOMPARE(conn->scalar(QStringLiteral("select count(*) from X光病例")), 12);
        QCOMPARE(conn->scalar(QStringLiteral("select count(*) from X光病例 where 姓名='张三' and 编码='ZS'")), 1);
        QVERIFY(conn->scalar(QStringLiteral("select count(*) from 影像医师")) > 0);
        QCOMPARE(conn->scalar(QStringLiteral("select count(*) from 注册用户")), 0);
        QCOMPARE(conn->scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                              {QString::fromLatin1(store::DirectEntryMarker)}),
                 1);
        QCOMPARE(admin({QStringLiteral("--db"), db(QStringLiteral("demo.iou")), QStringLiteral("check")}).status, 0);
    }

    void usersAndLoginMode() {
        const QStringList base{QStringLiteral("--db"), db(QStringLiteral("u.iou"))};
        QCOMPARE(admin(base + QStringList{QStringLiteral("init")}).status, 0);
        // The password comes from standard input and must not be echoed on either stream.
        const Run add = admin(
            base + QStringList{QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("管理员")}, "密码abc\n");
        QCOMPARE(add.status, 0);
        QVERIFY(!add.out.contains(QStringLiteral("密码abc")) && !add.err.contains(QStringLiteral("密码abc")));
        // Opens a new connection on each call, so it sees what the tool last wrote. It returns an
        // empty string unless exactly one user matches.
        auto digestOf = [&](const QString& user) {
            auto conn = open(QStringLiteral("u.iou"));
            store::DbRecordset rs(*conn);
            rs.open(QStringLiteral("select * from 注册用户 where 用户名=?"), {user});
            return rs.recordCount() == 1 ? rs.field(QStringLiteral("密码")) : QString();
        };
        // The stored field is the digest of the password, not the password itself.
        QCOMPARE(digestOf(QStringLiteral("管理员")), users::PasswordDigest(QStringLiteral("密码abc")));
        // Adding a user who already exists fails, and so does changing the password of a user who
        // does not exist.
        QVERIFY(
            admin(base + QStringList{QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("管理员")}, "x\n")
                .status != 0);
        QCOMPARE(admin(base + QStringList{QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("管理员")},
                       "new-pass\n")
                     .status,
                 0);
        QCOMPARE(digestOf(QStringLiteral("管理员")), users::PasswordDigest(QStringLiteral("new-pass")));
        QVERIFY(
            admin(base + QStringList{QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("nobody")}, "x\n")
                .status != 0);

        // login-mode direct writes the direct-entry marker; a mode it does not know fails.
        QCOMPARE(admin(base + QStringList{QStringLiteral("login-mode"), QStringLiteral("direct")}).status, 0);
        QCOMPARE(open(QStringLiteral("u.iou"))
                     ->scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                              {QString::fromLatin1(store::DirectEntryMarker)}),
                 1);
        QVERIFY(admin(base + QStringList{QStringLiteral("login-mode"), QStringLiteral("maybe")}).status != 0);
    }

    void codesAndDigests() {
        // code needs no database. It prints one code per argument, one per line, so three
        // arguments give exactly three lines.
        const Run codes =
            admin({QStringLiteral("code"), QStringLiteral("张三"), QStringLiteral("黄芪"), QStringLiteral("CT室")});
        QCOMPARE(codes.status, 0);
        QCOMPARE(codes.out, QStringLiteral("ZS\nHq\nCTS\n"));
        // digest reads only the first line of standard input and ignores the rest. It prints 16
        // hex digits and a newline.
        const Run digest = admin({QStringLiteral("digest")}, "abc\nignored\n");
        QCOMPARE(digest.out, QStringLiteral("3cd24fb0d6963f7d\n"));
    }

    // A null QByteArray means that no file is written at all. QByteArray("") is empty but not
    // null, so it makes a file of zero bytes. The 5000 bytes of 0x5a cannot be opened with the
    // default password.
    void badFilesAreReported_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("找不到数据库文件");
        QTest::newRow("random bytes") << QByteArray(5000, '\x5a') << QStringLiteral("密码不正确");
        QTest::newRow("empty") << QByteArray("") << QStringLiteral("不是本系统的数据库");
    }
    void badFilesAreReported() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString file = db(QStringLiteral("bad-%1.iou").arg(QTest::currentDataTag()));
        if (!content.isNull()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const Run r = admin({QStringLiteral("--db"), file, QStringLiteral("check")});
        QVERIFY(r.status != 0);
        QVERIFY2(r.err.contains(expected), qPrintable(r.err));
        // The message may not give away the default store password.
        QVERIFY(!r.err.contains(store::StoreSettings::defaultPassword()));
        // check does not make a missing file and does not remove a bad one.
        QCOMPARE(QFile::exists(file), !content.isNull());
    }

    void printsAStoredCaseToPdf() {
        const QStringList base{QStringLiteral("--db"), db(QStringLiteral("p.iou"))};
        QCOMPARE(admin(base + QStringList{QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        const QString pdf = m_dir.filePath(QStringLiteral("case1.pdf"));
        // Prints case 1 on B5 paper into a PDF.
        const Run r =
            admin(base + QStringList{QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("1"),
                                     QStringLiteral("--paper"), QStringLiteral("b5"), QStringLiteral("--out"), pdf});
        QCOMPARE(r.status, 0);
        QProcess text;
        // pdftotext -layout writes the page's text to standard output ("-"), so the check reads
        // the text the PDF holds.
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        const QString page = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY2(page.contains(QStringLiteral("名:张三")), qPrintable(page)); // pdftotext folds the blanks
        QVERIFY(page.contains(QStringLiteral("(编号：1)")));
        // Case 999 is not among the demo's 12 cases, so printing it fails.
        QVERIFY(admin(base + QStringList{QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("999"),
                                         QStringLiteral("--paper"), QStringLiteral("a4"), QStringLiteral("--out"), pdf})
                    .status != 0);
    }

    // The tool runs where no display is, from cron or over ssh: it links no Qt Widgets, a command that draws no
    // page needs no platform plugin (not even the one QT_QPA_PLATFORM names), and print draws its page on the
    // offscreen platform by itself; none of them says a word on standard error.
    void runsWithoutADisplay() {
        QProcess ldd;
        // ldd lists the shared libraries the binary needs: Qt Core, but neither Widgets nor
        // PrintSupport.
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(ADMIN_BINARY)});
        QVERIFY(ldd.waitForFinished(30000));
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        QVERIFY2(libraries.contains(QStringLiteral("libQt6Core")), qPrintable(libraries));
        QVERIFY2(!libraries.contains(QStringLiteral("Widgets")), qPrintable(libraries));
        QVERIFY2(!libraries.contains(QStringLiteral("PrintSupport")), qPrintable(libraries));

        const QString file = db(QStringLiteral("nodisplay.iou"));
        QCOMPARE(admin({QStringLiteral("--db"), file, QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        // Removes every variable that would point at a display or choose a platform, then sets
        // QT_QPA_PLATFORM only when platform is given. A crash counts as -1.
        const auto run = [&](const QStringList& args, const QString& platform) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
                env.remove(QString::fromLatin1(name));
            if (!platform.isEmpty())
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
            env.insert(QStringLiteral("REPORTSTATION_CONFIG"), emptySettings());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(ADMIN_BINARY), QStringList{QStringLiteral("--db"), file} + args);
            p.waitForFinished(60000);
            return Run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                       QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
        };
        // check must succeed and stay silent both with no platform and with xcb named where no
        // display exists, so it must not load any platform plugin.
        for (const QString& platform : {QString(), QStringLiteral("xcb")}) {
            const Run check = run({QStringLiteral("check")}, platform);
            QCOMPARE(check.err, QString());
            QCOMPARE(check.status, 0);
            QVERIFY2(check.out.contains(QStringLiteral("数据库完好")), qPrintable(check.out));
        }
        const QString pdf = m_dir.filePath(QStringLiteral("nodisplay.pdf"));
        // print gets no platform named and must still make a PDF, one that starts with "%PDF-",
        // without any message.
        const Run print = run({QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("1"),
                               QStringLiteral("--paper"), QStringLiteral("a4"), QStringLiteral("--out"), pdf},
                              QString());
        QCOMPARE(print.err, QString());
        QCOMPARE(print.status, 0);
        QFile made(pdf);
        QVERIFY(made.open(QIODevice::ReadOnly));
        QVERIFY(made.read(5) == "%PDF-");
    }

    // Mistakes in the settings file: every command that reads it says what is wrong with which file, ends with a
    // non-zero status, and opens, makes and writes nothing (no database beside the tool or where --db names one).
    void settingsMistakes_data() {
        // Four ways the settings file can be wrong, each with the message the tool must give.
        QTest::addColumn<QString>("mistake");
        QTest::addColumn<QString>("message");
        QTest::newRow("named file missing") << "missing" << QStringLiteral("找不到设置文件");
        QTest::newRow("a folder") << "folder" << QStringLiteral("这是一个文件夹，不是设置文件");
        QTest::newRow("no right to read it") << "unreadable" << QStringLiteral("没有读取它的权限");
        QTest::newRow("unknown engine") << "engine" << QStringLiteral("engine=postgres 不是本系统认识的数据库引擎");
    }
    void settingsMistakes() {
        QFETCH(QString, mistake);
        QFETCH(QString, message);
        // A fresh folder with mode 0755, so the user nobody can enter and read it but not write
        // into it.
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
        const QString file = dir.filePath(QStringLiteral("reportstation.ini"));
        // Writes the settings file as it stands, replacing what was there.
        auto write = [&](const QByteArray& text) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        // Root can read any file whatever its mode, so when the test runs as root the tool runs as
        // nobody for this case.
        const bool asNobody = mistake == QLatin1String("unreadable") && ::geteuid() == 0;
        if (mistake == QLatin1String("folder")) {
            // A folder made at the path where the settings file should be.
            QVERIFY(QDir().mkpath(file));
        } else if (mistake == QLatin1String("unreadable")) {
            if (asNobody && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("running as root without setpriv: file modes cannot keep the tool out here");
            write("[database]\npath=ct.iou\n");
            // The owner may read it: as root the tool runs as nobody, who may not.
            QVERIFY(
                QFile::setPermissions(file, asNobody ? QFile::ReadOwner | QFile::WriteOwner : QFile::Permissions()));
        } else if (mistake == QLatin1String("engine")) {
            // The file names an engine the tool does not know.
            write("[database]\nengine=postgres\n[postgresql]\nhost=db.radiology.local\n");
        }
        // The settings name ct.iou without a folder. A database made beside the binary would show
        // up here, so the path must not exist before the commands or after them.
        const QString besideTool = QFileInfo(QStringLiteral(ADMIN_BINARY)).absolutePath() + QStringLiteral("/ct.iou");
        QVERIFY(!QFileInfo::exists(besideTool));
        const QString named = dir.filePath(QStringLiteral("named.iou"));
        // A snapshot of the folder before the commands: none of them may add or change anything in
        // it.
        const QMap<QString, QByteArray> before = folderState(dir.path());

        // Every command that reads the settings. They include ones that would write a PDF, a
        // backup or a named database into this folder.
        QList<QStringList> commands{{QStringLiteral("init")},
                                    {QStringLiteral("init"), QStringLiteral("--demo")},
                                    {QStringLiteral("check")},
                                    {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("某人")},
                                    {QStringLiteral("login-mode"), QStringLiteral("direct")},
                                    {QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("1"),
                                     QStringLiteral("--paper"), QStringLiteral("a4"), QStringLiteral("--out"),
                                     dir.filePath(QStringLiteral("case.pdf"))},
                                    {QStringLiteral("backup"), dir.filePath(QStringLiteral("backup.iou"))},
                                    {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("postgresql")},
                                    {QStringLiteral("--db"), named, QStringLiteral("init")}};
        // backup-keep writes the settings file: it may make the one named, but not write into a wrong one.
        if (mistake != QLatin1String("missing"))
            commands.append({QStringLiteral("backup-keep"), QStringLiteral("3")});
        for (const QStringList& command : commands) {
            // Status 1, not 2: a bad settings file is not a command-line mistake. The message
            // names both the problem and the file, and nothing goes to standard output.
            const Run r = admin(command, "pass-word\n", file, asNobody);
            const QString what = command.join(u' ') + QStringLiteral(": ") + r.err;
            QVERIFY2(r.status == 1, qPrintable(what));
            QVERIFY2(r.err.contains(message) && r.err.contains(file), qPrintable(what));
            QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        }
        QVERIFY(!QFileInfo::exists(besideTool));
        // No database beside the binary, and the folder just as it was.
        QCOMPARE(folderState(dir.path()), before);
        // The commands that need no settings still work.
        QCOMPARE(admin({QStringLiteral("code"), QStringLiteral("张三")}, {}, file, asNobody).out,
                 QStringLiteral("ZS\n"));
    }

    // An older file: check says so, copy refuses it, a backup and its restore keep its version, and upgrade copies it
    // beside itself and upgrades it, once. A newer file is refused by every command that works on its tables, and
    // left as it is; a backup is a copy and keeps it, but is not restored.
    // The trail from the command line: a case's versions, the events listed and exported, the chain verified against
    // an anchor written down earlier, and a deleted case put back.
    void auditTrailCommands() {
        const QString file = db(QStringLiteral("audit.iou"));
        // Runs the tool on this slot's file.
        auto run = [&](const QStringList& args) { return admin(QStringList{QStringLiteral("--db"), file} + args); };
        QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        {
            // Changes the findings of case 1 to a two-line text with quotes, and deletes case 2,
            // both at this workstation. The connection closes at the end of the block, before the
            // tool reads the trail.
            auto conn = open(QStringLiteral("audit.iou"));
            Report changed = *cases::readCase(*conn, 1);
            changed.findings = QStringLiteral("第一行\n\"改过的\"表现");
            QCOMPARE(cases::updateCase(*conn, rs::WriteContext::atThisWorkstation(), 1, changed),
                     store::WriteResult::Done);
            cases::deleteCaseRow(*conn, rs::WriteContext::atThisWorkstation(), 2);
        }
        // The history shows the content from before the audit trail began, then the change. A
        // field of several lines continues on the next line, indented by six spaces under its
        // label.
        const Run history = run({QStringLiteral("history"), QStringLiteral("--case"), QStringLiteral("1")});
        QCOMPARE(history.status, 0);
        QVERIFY2(history.out.contains(QStringLiteral("审计记录开始之前存储的内容")) &&
                     history.out.contains(QStringLiteral("修改")) &&
                     history.out.contains(QStringLiteral("表现：第一行\n      \"改过的\"表现")),
                 qPrintable(history.out));
        // The delete of row 2 is the only delete event. An action the tool does not know is a
        // command-line mistake, status 2.
        const Run listed = run(
            {QStringLiteral("audit"), QStringLiteral("list"), QStringLiteral("--action"), QStringLiteral("delete")});
        QVERIFY2(listed.status == 0 && listed.out.contains(QStringLiteral("X光病例 2")) &&
                     listed.out.contains(QStringLiteral("共 1 条记录。")),
                 qPrintable(listed.out));
        QCOMPARE(run({QStringLiteral("audit"), QStringLiteral("list"), QStringLiteral("--action"), QStringLiteral("x")})
                     .status,
                 2);

        const QString csv = db(QStringLiteral("audit.csv"));
        // Using today as both --since and --until takes in all of today's events.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QCOMPARE(run({QStringLiteral("audit"), QStringLiteral("export"), QStringLiteral("--since"), today,
                      QStringLiteral("--until"), today, QStringLiteral("--out"), csv})
                     .status,
                 0);
        QFile exported(csv);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        const QByteArray bytes = exported.readAll();
        // The CSV starts with the UTF-8 byte-order mark (EF BB BF), then the header line. The JSON
        // in a field has its quotes doubled, as CSV requires: {"id":1, becomes "{""id"":1,".
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QString text = QString::fromUtf8(bytes.mid(3));
        QVERIFY(text.startsWith(QStringLiteral("id,时间,时区,工作站")));
        QVERIFY2(text.contains(QStringLiteral("\"{\"\"id\"\":1,")), qPrintable(text.left(2000)));
        // The number of CRLF line ends, less the header's one, must equal the number of rows the
        // anchor counts.
        QCOMPARE(text.count(QStringLiteral("\r\n")) - 1,
                 int(store::auditAnchor(*open(QStringLiteral("audit.iou"))).rows));

        // The anchor is read after verify has run, and the verify output must contain its text.
        const Run verified = run({QStringLiteral("audit"), QStringLiteral("verify")});
        QCOMPARE(verified.status, 0);
        const store::AuditAnchor anchor = store::auditAnchor(*open(QStringLiteral("audit.iou")));
        QVERIFY(verified.out.contains(anchor.text()));
        // Put back with its own number; the anchor written down before still holds, the trail only grew.
        const Run restored = run({QStringLiteral("case"), QStringLiteral("restore"), QStringLiteral("2"),
                                  QStringLiteral("--reason"), QStringLiteral("误删")});
        QVERIFY2(restored.status == 0 && restored.out.contains(QStringLiteral("已恢复病例 2")),
                 qPrintable(restored.err));
        QCOMPARE(run({QStringLiteral("case"), QStringLiteral("restore"), QStringLiteral("2")}).status, 1);
        // Verifying against the anchor taken before the restore still succeeds and reports one
        // more row since then.
        const Run grown =
            run({QStringLiteral("audit"), QStringLiteral("verify"), QStringLiteral("--expect"), anchor.text()});
        QVERIFY2(grown.status == 0 && grown.out.contains(QStringLiteral("此后又添加了 1 条")), qPrintable(grown.out));
        // The newest rows cut off, or the trail rewritten: the chain alone holds, the anchor does not.
        open(QStringLiteral("audit.iou"))
            ->execute(QStringLiteral("delete from 审计日志 where id = (select max(id) from 审计日志)"));
        const Run cut = run({QStringLiteral("audit"), QStringLiteral("verify"), QStringLiteral("--expect"),
                             QStringLiteral("%1:%2").arg(anchor.rows + 1).arg(anchor.head)});
        QCOMPARE(cut.status, 1);
        QVERIFY2(cut.err.contains(QStringLiteral("最新的记录被删掉了")), qPrintable(cut.err));
        // Rewriting the reason of row 1 breaks the chain. verify without an expectation fails and
        // names row 1.
        open(QStringLiteral("audit.iou"))->execute(QStringLiteral("update 审计日志 set 原因 = '改' where id = 1"));
        const Run broken = run({QStringLiteral("audit"), QStringLiteral("verify")});
        QCOMPARE(broken.status, 1);
        QVERIFY2(broken.err.contains(QStringLiteral("编号 1")), qPrintable(broken.err));
    }

    void versionsOfTheFile() {
        const QString file = db(QStringLiteral("v.iou"));
        const QStringList base{QStringLiteral("--db"), file};
        // on runs the tool against another file. Every run gets a password line on standard input
        // for commands that ask for one.
        auto run = [&](const QStringList& args, const QString& on = {}) {
            return admin(QStringList{QStringLiteral("--db"), on.isEmpty() ? file : on} + args, "pass-word\n");
        };
        QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        // Turns the file's schema back to version 1.
        rs::testing::turnBackSchema(*open(QStringLiteral("v.iou")), 1);
        // An older file is not an error for check. It gives status 0 and a note that an upgrade is
        // needed.
        const Run check = run({QStringLiteral("check")});
        QCOMPARE(check.status, 0);
        QVERIFY2(check.out.contains(
                     QStringLiteral("（版本 1，比本程序的版本 %1 旧，需要升级）").arg(store::CurrentSchemaVersion)),
                 qPrintable(check.out));
        // copy refuses an older file with status 1 and asks for an upgrade first.
        const Run copy = run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("postgresql")});
        QCOMPARE(copy.status, 1);
        QVERIFY2(
            copy.err.contains(QStringLiteral("数据库文件的版本（1）比本程序（%1）旧，不能直接复制。请先升级数据库文件")
                                  .arg(store::CurrentSchemaVersion)),
            qPrintable(copy.err));
        const QString older = db(QStringLiteral("v1.bak"));
        // A backup of the version-1 file, restored into w.iou, still has version 1.
        QCOMPARE(run({QStringLiteral("backup"), older}).status, 0);
        const Run restored = run({QStringLiteral("restore"), older}, db(QStringLiteral("w.iou")));
        QCOMPARE(restored.status, 0);
        QVERIFY2(restored.out.contains(QStringLiteral("恢复的数据库是版本 1")), qPrintable(restored.out));
        QCOMPARE(store::schemaVersion(*open(QStringLiteral("w.iou"))), 1);

        // upgrade upgrades the file in place and keeps the file as it was before under the name
        // .v1-backup beside it. The cases are still there.
        const Run upgrade = run({QStringLiteral("upgrade")});
        QCOMPARE(upgrade.status, 0);
        QVERIFY2(
            upgrade.out.contains(QStringLiteral("数据库已从版本 1 升级到版本 %1").arg(store::CurrentSchemaVersion)),
            qPrintable(upgrade.out));
        QVERIFY(upgrade.out.contains(QStringLiteral("升级前的数据库文件已备份为：%1.v1-backup").arg(file)));
        QCOMPARE(store::schemaVersion(*open(QStringLiteral("v.iou.v1-backup"))), 1);
        QCOMPARE(open(QStringLiteral("v.iou"))->scalar(QStringLiteral("select count(*) from X光病例")), 12);
        // A second upgrade has nothing to do and makes no second backup.
        const Run again = run({QStringLiteral("upgrade")});
        QCOMPARE(again.status, 0);
        QVERIFY(again.out.contains(QStringLiteral("不需要升级")));
        QVERIFY(!QFile::exists(file + QStringLiteral(".v1-backup.2")));

        // Sets the version one past the program's, which makes the file newer than the program.
        open(QStringLiteral("v.iou"))
            ->execute(QStringLiteral("update 数据库版本 set 版本 = ?"), {store::CurrentSchemaVersion + 1});
        const QString refused = QStringLiteral("数据库的版本（%1）比本程序（%2）新，请使用新版本的程序。")
                                    .arg(store::CurrentSchemaVersion + 1)
                                    .arg(store::CurrentSchemaVersion);
        // A backup of a newer file is only a copy and is allowed; the snapshot is taken after it.
        const QString newer = db(QStringLiteral("newer.bak"));
        QCOMPARE(run({QStringLiteral("backup"), newer}).status, 0);
        const QMap<QString, QByteArray> before = folderState(m_dir.path());
        const QList<QStringList> commands{
            {QStringLiteral("check")},
            {QStringLiteral("upgrade")},
            {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("某人")},
            {QStringLiteral("login-mode"), QStringLiteral("password")},
            {QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("1"), QStringLiteral("--paper"),
             QStringLiteral("a4"), QStringLiteral("--out"), db(QStringLiteral("n.pdf"))},
            {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("postgresql")},
        };
        // Every command that works on the tables refuses the newer file with status 1 and the same
        // message.
        for (const QStringList& command : commands) {
            const Run r = run(command);
            QVERIFY2(r.status == 1 && r.err.contains(refused), qPrintable(command.join(u' ') + u'\n' + r.err));
        }
        // Restoring the newer backup is refused too. The whole folder then matches the snapshot:
        // no n.iou, no n.pdf.
        const Run restore = run({QStringLiteral("restore"), newer}, db(QStringLiteral("n.iou")));
        QCOMPARE(restore.status, 1);
        QVERIFY2(restore.err.contains(refused), qPrintable(restore.err));
        QCOMPARE(folderState(m_dir.path()), before);
    }

    // Help and the version go to standard output with status 0; a mistake in the command line gets a message and
    // the usage on standard error, status 2, and nothing is done.
    void commandLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fragment");
        // No row may make this file; commandLines checks that after each run.
        const QString pdf = db(QStringLiteral("never.pdf"));
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << "  upgrade                    把数据库升级到本程序的版本";
        QTest::newRow("help") << QStringList{"help"} << 0
                              << "  user passwd 用户名         修改用户密码，密码从终端或标准输入读取";
        QTest::newRow("-h after --db") << QStringList{"--db", "x.iou", "-h"} << 0 << "--db 路径";
        QTest::newRow("command --help") << QStringList{"print", "--help"} << 0 << "  --paper a4|b5";
        QTest::newRow("help command") << QStringList{"help", "init"} << 0
                                      << "用法：reportstation-admin [--db 路径] init [--demo]";
        // RS_VERSION is pasted into the literal, so the expected text is the program name, the
        // version and a newline.
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "reportstation-admin " RS_VERSION "\n";
        QTest::newRow("no command") << QStringList{} << 2 << "用法：reportstation-admin";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "错误：未知命令：frobnicate";
        QTest::newRow("help of an unknown command") << QStringList{"help", "frobnicate"} << 2 << "未知命令：frobnicate";
        QTest::newRow("unknown option") << QStringList{"check", "--frob"} << 2 << "错误：未知的选项：--frob";
        QTest::newRow("unknown global option") << QStringList{"--frob"} << 2 << "错误：未知的选项：--frob";
        QTest::newRow("option of another command") << QStringList{"check", "--demo"} << 2 << "未知的选项：--demo";
        QTest::newRow("--db without its path") << QStringList{"--db"} << 2 << "--db 后面需要数据库文件的路径。";
        // --case is the last argument, so it has no value.
        QTest::newRow("option without its value")
            << QStringList{"print", "--paper", "a4", "--out", pdf, "--case"} << 2 << "--case 后面需要一个值。";
        QTest::newRow("missing argument") << QStringList{"grant"} << 2 << "grant 缺少参数。";
        QTest::newRow("one argument too many") << QStringList{"backup", "a.iou", "b.iou"} << 2 << "多余的参数：b.iou";
        QTest::newRow("wrong argument") << QStringList{"login-mode", "maybe"} << 2
                                        << "用法：login-mode password|direct";
        // The number is checked before the database is used: "x" is a command-line mistake with
        // status 2 even though none.iou does not exist.
        QTest::newRow("wrong option value")
            << QStringList{"--db", db("none.iou"), "print", "--case", "x", "--paper", "a4", "--out", pdf} << 2
            << "用法：print --case 编号 --paper a4|b5 --out 文件.pdf";
    }
    // With status 0 the fragment must appear on standard output and the usage text must not appear
    // on standard error. Otherwise the fragment and the usage must both be on standard error and
    // standard output must be empty. No row may leave never.pdf behind.
    void commandLines() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, fragment);
        const Run r = admin(args);
        const QString what = args.join(u' ') + QStringLiteral("\nout: ") + r.out + QStringLiteral("\nerr: ") + r.err;
        QVERIFY2(r.status == status, qPrintable(what));
        if (status == 0) {
            QVERIFY2(r.out.contains(fragment) && !r.err.contains(QStringLiteral("用法：")), qPrintable(what));
        } else {
            QVERIFY2(r.err.contains(fragment) && r.err.contains(QStringLiteral("用法：")) && r.out.isEmpty(),
                     qPrintable(what));
        }
        QVERIFY(!QFileInfo::exists(db(QStringLiteral("never.pdf"))));
    }

    // Files written onto a full disk: each export fails with status 1 and says so, leaves neither its file nor a
    // part of it (an earlier file keeps its bytes), and a print that did not reach its file is not recorded. Output
    // that cannot be written to standard output is a failure too. Written at last, the files holding patient data
    // are for their owner only.
    void writesThatFailAreErrors() {
        const QString file = db(QStringLiteral("full.iou"));
        QCOMPARE(admin({QStringLiteral("--db"), file, QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        const QString folder = m_dir.filePath(QStringLiteral("full-out"));
        QVERIFY(QDir().mkpath(folder));
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString pdf = folder + QStringLiteral("/case1.pdf");
        const QString trail = folder + QStringLiteral("/trail.csv");
        const QStringList printArgs{QStringLiteral("print"),
                                    QStringLiteral("--case"),
                                    QStringLiteral("1"),
                                    QStringLiteral("--paper"),
                                    QStringLiteral("a4"),
                                    QStringLiteral("--out"),
                                    pdf};
        const QStringList exportArgs{QStringLiteral("audit"),   QStringLiteral("export"),
                                     QStringLiteral("--since"), today,
                                     QStringLiteral("--until"), today,
                                     QStringLiteral("--out"),   trail};
        const QStringList stats{QStringLiteral("stats"),   QStringLiteral("--from"),     QStringLiteral("2026-01-01"),
                                QStringLiteral("--to"),    QStringLiteral("2026-12-31"), QStringLiteral("--by"),
                                QStringLiteral("modality")};
        {
            // An existing stats.csv with known bytes: the failing export may not replace it or cut
            // it short.
            QFile earlier(folder + QStringLiteral("/stats.csv"));
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier\n");
        }
        // Five exports: the PDF, the audit CSV, and the statistics as CSV, XLSX and text.
        const QList<QStringList> exports{
            printArgs, exportArgs,
            stats + QStringList{QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--out"),
                                folder + QStringLiteral("/stats.csv")},
            stats + QStringList{QStringLiteral("--format"), QStringLiteral("xlsx"), QStringLiteral("--out"),
                                folder + QStringLiteral("/stats.xlsx")},
            stats + QStringList{QStringLiteral("--out"), folder + QStringLiteral("/stats.txt")}};
        const QMap<QString, QByteArray> before = folderState(folder);
        for (const QStringList& args : exports) {
            // With the 16-byte limit each export must fail with status 1 and the write-error
            // message. No success message may appear on standard output, and no file or part of
            // one may be added to the folder.
            const Run r = adminWith(QStringList{QStringLiteral("--db"), file} + args, diskFullAfter(16));
            const QString what = args.join(u' ') + u'\n' + r.out + r.err;
            QVERIFY2(r.status == 1 && r.err.contains(QStringLiteral("无法写入文件")), qPrintable(what));
            QVERIFY2(!r.out.contains(QStringLiteral("已输出")) && !r.out.contains(QStringLiteral("已导出")) &&
                         !r.out.contains(QStringLiteral("已写入")),
                     qPrintable(what));
            QCOMPARE(folderState(folder), before);
        }
        // None of the failed prints was recorded as an event.
        const Run prints = admin({QStringLiteral("--db"), file, QStringLiteral("audit"), QStringLiteral("list"),
                                  QStringLiteral("--action"), QStringLiteral("print")});
        QVERIFY2(prints.out.contains(QStringLiteral("共 0 条记录。")), qPrintable(prints.out));

        // Every write to /dev/full fails. Commands that print to standard output must notice this
        // and end with status 1 and the message that the output was not finished.
        const auto toFullOutput = [](QProcess& p) { p.setStandardOutputFile(QStringLiteral("/dev/full")); };
        for (const QStringList& args : {QStringList{QStringLiteral("search"), QStringLiteral("结节")},
                                        QStringList{QStringLiteral("audit"), QStringLiteral("list")}, stats,
                                        stats + QStringList{QStringLiteral("--format"), QStringLiteral("csv")}}) {
            const Run r = adminWith(QStringList{QStringLiteral("--db"), file} + args, toFullOutput);
            QVERIFY2(r.status == 1 && r.err.contains(QStringLiteral("输出没有写完")),
                     qPrintable(args.join(u' ') + u'\n' + r.err));
        }

        // Read and write bits for group and others. Neither file written below may have any of
        // them.
        const QFileDevice::Permissions others =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        // Without the limit both exports succeed. Each file is non-empty and readable by its owner
        // alone, and the one print is recorded.
        for (const QStringList& args : {printArgs, exportArgs})
            QCOMPARE(admin(QStringList{QStringLiteral("--db"), file} + args).status, 0);
        for (const QString& written : {pdf, trail}) {
            QVERIFY(QFileInfo(written).size() > 0);
            QCOMPARE(QFile::permissions(written) & others, QFileDevice::Permissions());
        }
        const Run printed = admin({QStringLiteral("--db"), file, QStringLiteral("audit"), QStringLiteral("list"),
                                   QStringLiteral("--action"), QStringLiteral("print")});
        QVERIFY2(printed.out.contains(QStringLiteral("共 1 条记录。")), qPrintable(printed.out));
        // Only the new files were added: no part of a file is left beside them.
        QCOMPARE(folderState(folder).size(), before.size() + 2);
    }

    // --out naming a folder, a pipe, a device or a symbolic link is refused: what is there stays as it was (a link
    // and the file it points to included).
    void exportsReplaceOnlyRegularFiles() {
        const QString file = db(QStringLiteral("nodes.iou"));
        QCOMPARE(admin({QStringLiteral("--db"), file, QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        const QString folder = m_dir.filePath(QStringLiteral("nodes"));
        // The targets: a folder, a pipe with mode 0600, and a symbolic link to a regular file.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/a-folder")));
        QStringList targets{folder + QStringLiteral("/a-folder")};
        QVERIFY(::mkfifo(QFile::encodeName(folder + QStringLiteral("/a-pipe")).constData(), 0600) == 0);
        targets << folder + QStringLiteral("/a-pipe");
        {
            QFile linked(folder + QStringLiteral("/linked.txt"));
            QVERIFY(linked.open(QIODevice::WriteOnly));
            linked.write("the file a link points to\n");
        }
        QVERIFY(QFile::link(folder + QStringLiteral("/linked.txt"), folder + QStringLiteral("/a-link")));
        targets << folder + QStringLiteral("/a-link");
        // A device like /dev/full, made where the test may (as root); /dev/full itself is never put at risk.
        if (::mknod(QFile::encodeName(folder + QStringLiteral("/a-device")).constData(), S_IFCHR | 0600,
                    makedev(1, 7)) == 0)
            targets << folder + QStringLiteral("/a-device");
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        for (const QString& target : std::as_const(targets)) {
            // Snapshots of the target and of the link's file, taken before the four exports try to
            // write to it.
            const QByteArray state = nodeState(target);
            const QByteArray linked = nodeState(folder + QStringLiteral("/linked.txt"));
            for (const QStringList& args :
                 {QStringList{QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("1"),
                              QStringLiteral("--paper"), QStringLiteral("a4"), QStringLiteral("--out"), target},
                  QStringList{QStringLiteral("audit"), QStringLiteral("export"), QStringLiteral("--since"), today,
                              QStringLiteral("--until"), today, QStringLiteral("--out"), target},
                  QStringList{QStringLiteral("stats"), QStringLiteral("--from"), QStringLiteral("2026-01-01"),
                              QStringLiteral("--to"), QStringLiteral("2026-12-31"), QStringLiteral("--by"),
                              QStringLiteral("day"), QStringLiteral("--format"), QStringLiteral("csv"),
                              QStringLiteral("--out"), target},
                  QStringList{QStringLiteral("stats"), QStringLiteral("--from"), QStringLiteral("2026-01-01"),
                              QStringLiteral("--to"), QStringLiteral("2026-12-31"), QStringLiteral("--by"),
                              QStringLiteral("day"), QStringLiteral("--format"), QStringLiteral("xlsx"),
                              QStringLiteral("--out"), target}}) {
                // Each export fails with status 1 and the "not a regular file" message. The target
                // and the file behind the link are unchanged.
                const Run r = admin(QStringList{QStringLiteral("--db"), file} + args);
                const QString what = args.join(u' ') + u'\n' + r.out + r.err;
                QVERIFY2(r.status == 1 && r.err.contains(QStringLiteral("不是普通文件")), qPrintable(what));
                QCOMPARE(nodeState(target), state);
                QCOMPARE(nodeState(folder + QStringLiteral("/linked.txt")), linked);
            }
        }
        // None of the refused prints was recorded.
        const Run prints = admin({QStringLiteral("--db"), file, QStringLiteral("audit"), QStringLiteral("list"),
                                  QStringLiteral("--action"), QStringLiteral("print")});
        QVERIFY2(prints.out.contains(QStringLiteral("共 0 条记录。")), qPrintable(prints.out));
    }

    // A print is an event in a case's history, not a version of it: it is listed with its paper and where the page
    // went, and no fields under it.
    void historyListsPrintsAsEvents() {
        const QString file = db(QStringLiteral("printed.iou"));
        const QStringList base{QStringLiteral("--db"), file};
        QCOMPARE(admin(base + QStringList{QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        const QString pdf = m_dir.filePath(QStringLiteral("printed.pdf"));
        // Prints case 1 on B5 paper, then changes its diagnosis, so the history shows a print
        // followed by a change.
        QCOMPARE(
            admin(base + QStringList{QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("1"),
                                     QStringLiteral("--paper"), QStringLiteral("b5"), QStringLiteral("--out"), pdf})
                .status,
            0);
        {
            auto conn = open(QStringLiteral("printed.iou"));
            Report changed = *cases::readCase(*conn, 1);
            changed.diagnosis = QStringLiteral("改过的诊断");
            QCOMPARE(cases::updateCase(*conn, rs::WriteContext::atThisWorkstation(), 1, changed),
                     store::WriteResult::Done);
        }
        const Run history =
            admin(base + QStringList{QStringLiteral("history"), QStringLiteral("--case"), QStringLiteral("1")});
        QCOMPARE(history.status, 0);
        // The loop keeps the last line with the print label between two blanks on each side.
        const QStringList lines = history.out.split(u'\n', Qt::SkipEmptyParts);
        qsizetype printLine = -1;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].contains(QStringLiteral("  打印  ")))
                printLine = i;
        QVERIFY2(printLine >= 0, qPrintable(history.out));
        // The print line shows the paper and the output path but no field label.
        QVERIFY2(lines[printLine].contains(QStringLiteral("纸张：B5")) && lines[printLine].contains(pdf) &&
                     !lines[printLine].contains(QStringLiteral("编号")),
                 qPrintable(lines[printLine]));
        // The line after it is the modify, not fields of an empty version.
        QVERIFY2(printLine + 1 < lines.size() && lines[printLine + 1].contains(QStringLiteral("修改")),
                 qPrintable(history.out));
        // No empty name field appears, and the changed diagnosis is shown.
        QVERIFY2(!history.out.contains(QStringLiteral("姓名：\n")), qPrintable(history.out));
        QVERIFY2(history.out.contains(QStringLiteral("诊断：改过的诊断")), qPrintable(history.out));
    }

    // Secrets that could never be typed again are refused before anything is made or changed: no password on
    // standard input, a password or key that is not UTF-8, a key of blanks only.
    void untypableSecretsAreRefused() {
        const QString file = db(QStringLiteral("secrets.iou"));
        const QStringList base{QStringLiteral("--db"), file};
        QCOMPARE(admin(base + QStringList{QStringLiteral("init")}).status, 0);
        const QStringList addUser{QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("某人")};
        // No input at all (end of input at once), an empty line, a line with FF FE, and a line
        // with C3 followed by '(' instead of a continuation byte. Each fails with status 1 and its
        // message.
        for (const auto& [input, message] :
             {std::pair{QByteArray(), QStringLiteral("标准输入没有给出密码")},
              std::pair{QByteArray("\n"), QStringLiteral("密码不能为空")},
              std::pair{QByteArray("pass\xff\xfeword\n"), QStringLiteral("不是有效的 UTF-8")},
              std::pair{QByteArray("\xc3(abc\n"), QStringLiteral("不是有效的 UTF-8")}}) {
            const Run r = admin(base + addUser, input);
            QVERIFY2(r.status == 1 && r.err.contains(message), qPrintable(r.err));
        }
        // None of the attempts added the user.
        QCOMPARE(open(QStringLiteral("secrets.iou"))
                     ->scalar(QStringLiteral("select count(*) from 注册用户 where 用户名=?"), {QStringLiteral("某人")}),
                 0);
        // A snapshot of the database before the key attempts; none of them may change the file.
        const QByteArray fileBefore = nodeState(file);
        // A key of blanks only, and one that ends with E4 B8, the first two bytes of a three-byte
        // sequence. rekey refuses both, init refuses both, and init makes no file.
        for (const auto& [input, message] :
             {std::pair{QByteArray("    \n"), QStringLiteral("只有空格")},
              std::pair{QByteArray("key\xe4\xb8\n"), QStringLiteral("不是有效的 UTF-8")}}) {
            const Run rekey =
                admin(base + QStringList{QStringLiteral("rekey"), QStringLiteral("--key-from-stdin")}, input);
            QVERIFY2(rekey.status != 0 && rekey.err.contains(message), qPrintable(rekey.err));
            const QString fresh = db(QStringLiteral("never-made.iou"));
            const Run init = admin(
                {QStringLiteral("--db"), fresh, QStringLiteral("init"), QStringLiteral("--key-from-stdin")}, input);
            QVERIFY2(init.status != 0 && init.err.contains(message), qPrintable(init.err));
            QVERIFY(!QFileInfo::exists(fresh));
        }
        QCOMPARE(nodeState(file), fileBefore);
    }

    // The commands of the manual page come from the table that --help lists: every form of the list is there, in
    // roff, with the command's options; the build fills the page from it. A run outside a login session (cron: no
    // XDG_RUNTIME_DIR) prints nothing of Qt's.
    void manualPageFollowsTheCommandTable() {
        // --man writes the manual page in roff to standard output.
        const Run man = admin({QStringLiteral("--man")});
        QCOMPARE(man.status, 0);
        const QString roff = man.out;
        const QString help = admin({QStringLiteral("--help")}).out;
        // Folds every run of whitespace into one blank, so help's aligned columns compare with the
        // man page's one-line forms.
        const auto collapsed = [](QString text) {
            return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        };
        // Counts help lines that start with two blanks and a lower-case letter, the command forms.
        // For example "  upgrade ..." counts, while option lines such as "  --paper a4|b5" have
        // '-' there and do not count.
        int forms = 0;
        for (const QString& line : help.split(u'\n'))
            forms += line.size() > 2 && line.startsWith(QStringLiteral("  ")) && line.at(2).isLower() ? 1 : 0;
        // A form in roff is a .TP line followed by ".B " and a lower-case word. Its roff hyphens
        // (\-) are turned back into plain ones before the text is looked up in the folded help.
        const QRegularExpression form(QStringLiteral("^\\.TP\n\\.B ([a-z].*)$"), QRegularExpression::MultilineOption);
        int manForms = 0;
        for (auto m = form.globalMatch(roff); m.hasNext(); ++manForms) {
            const QString text = m.next().captured(1).replace(QStringLiteral("\\-"), QStringLiteral("-"));
            QVERIFY2(collapsed(help).contains(text), qPrintable(text));
        }
        // The man page has as many forms as help, and more than 20.
        QCOMPARE(manForms, forms);
        QVERIFY(forms > 20);
        QVERIFY(roff.contains(QStringLiteral(".TP\n.B rekey [\\-\\-key\\-from\\-stdin]\n")));
        QVERIFY(roff.contains(QStringLiteral(".B \\-\\-key\\-from\\-stdin\n从标准输入的第一行读取新密钥")));

        // Without XDG_RUNTIME_DIR, as under cron, code must write nothing to standard error.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("REPORTSTATION_CONFIG"), emptySettings());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ADMIN_BINARY), {QStringLiteral("code"), QStringLiteral("张三")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("ZS\n"));
    }

    // An unknown command, no arguments at all, and --db without a path all end with a non-zero
    // status.
    void unknownCommandsAreRefused() {
        QVERIFY(admin({QStringLiteral("frobnicate")}).status != 0);
        QVERIFY(admin({}).status != 0);
        QVERIFY(admin({QStringLiteral("--db")}).status != 0);
    }
};

// Runs the tests with a QCoreApplication only, without a GUI.
QTEST_GUILESS_MAIN(TestAdmin)
#include "tst_admin.moc"
