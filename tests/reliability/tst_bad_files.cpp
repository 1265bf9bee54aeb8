// The program and the admin tool on files that are not a sound database of ours: each gets its own clear
// Chinese message and a non-zero exit, nothing crashes, and the file is byte for byte what it was. A second
// program on a database in use is refused and leaves the first one's work alone.

#include "archive_key/archive_key.h"
#include "backup/file_backup.h"
#include "reliability_support.h"
#include "store/file_check.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rs;
using namespace rs::testing;

namespace {

enum class Make {
    Missing,
    Empty,
    CutMidPage,
    CutAtPage,
    CutInFirstPage,
    RandomBytes,
    Unencrypted,
    WrongPassword,
    Folder,
    Pipe,
    Device
};

const QString Password = defaultPassword();

QByteArray randomBytes(int size, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = char(rng.bounded(256));
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Every file in a folder with its digest: what the tools leave behind is compared with what was there.
QMap<QString, QByteArray> folderState(const QString& folder) {
    QMap<QString, QByteArray> state;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        state.insert(info.fileName(), info.isDir() ? QByteArray("<folder>") : fileDigest(info.filePath()));
    return state;
}

} // namespace

Q_DECLARE_METATYPE(Make)

// While it lives, counts the program's writes that waited for the file's check or the day's backup copy; each waits
// as the program's own handler does, until the read has finished.
struct WriteWaits {
    int count = 0;
    WriteWaits() {
        store::setWholeFileReadWaitHandler([this](const std::function<bool()>& finished) {
            ++count;
            while (!finished())
                QThread::msleep(5);
        });
    }
    ~WriteWaits() { store::setWholeFileReadWaitHandler({}); }
    WriteWaits(const WriteWaits&) = delete;
    WriteWaits& operator=(const WriteWaits&) = delete;
};

class TestBadFiles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_tried = 0;

    QString goodDatabase(const QString& name, int cases = 40) {
        const QString path = m_dir.filePath(name);
        createCaseDatabase(path);
        auto db = openPlain(path);
        store::Transaction tx(*db);
        for (int i = 0; i < cases; ++i)
            addCase(*db, QStringLiteral("病人%1").arg(i), QStringLiteral("BR"), QStringLiteral("CT"),
                    QString(300, u'表'));
        tx.commit();
        return path;
    }

    // The settings file of a run: an empty one, or one that names another password.
    QString settingsFile(const QString& folder, const QString& password = {}) {
        if (password.isEmpty())
            return emptySettingsFile();
        const QString file = folder + QStringLiteral("/settings.ini");
        store::StoreSettings::writeValues(file, {{QStringLiteral("database/password"), password}});
        return file;
    }

    Run program(const QString& database, const QString& settings) {
        QProcessEnvironment env = childEnvironment(settings);
        env.insert(QStringLiteral("REPORTSTATION_DB"), database);
        return runProgram(QStringLiteral(PROGRAM), {}, env, {}, 30000);
    }

    Run admin(const QString& database, const QString& settings, const QStringList& command,
              const QByteArray& input = {}) {
        return runProgram(QStringLiteral(ADMIN), QStringList{QStringLiteral("--db"), database} + command,
                          childEnvironment(settings), input, 30000);
    }

    // A refusal: its own message, a plain non-zero exit, no password anywhere.
    void checkRefused(const Run& r, const QString& message, const QString& what, const QString& otherPassword = {}) {
        ++m_tried;
        QVERIFY2(!r.crashed, qPrintable(what + QStringLiteral(" crashed: ") + r.err));
        QVERIFY2(r.status != 0, qPrintable(what + QStringLiteral(" succeeded: ") + r.out));
        QVERIFY2(r.err.contains(message), qPrintable(what + QStringLiteral(": ") + r.err));
        for (const QString& secret : {Password, otherPassword})
            if (!secret.isEmpty())
                QVERIFY2(!(r.out + r.err).contains(secret), qPrintable(what));
    }

private slots:
    void cleanupTestCase() { qInfo("bad-file runs tried: %d", m_tried); }

    void badFiles_data() {
        QTest::addColumn<Make>("make");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << Make::Missing << QStringLiteral("找不到数据库文件");
        QTest::newRow("empty") << Make::Empty << QStringLiteral("数据库文件是空的（0 字节）");
        QTest::newRow("cut mid-page") << Make::CutMidPage << QStringLiteral("数据库文件已损坏或不完整");
        QTest::newRow("cut at a page") << Make::CutAtPage << QStringLiteral("数据库文件已损坏或不完整");
        QTest::newRow("cut in the first page") << Make::CutInFirstPage << QStringLiteral("数据库文件已损坏或不完整");
        QTest::newRow("random bytes") << Make::RandomBytes
                                      << QStringLiteral("数据库密码不正确，或者该文件不是本系统的数据库");
        QTest::newRow("unencrypted SQLite") << Make::Unencrypted << QStringLiteral("未加密的普通 SQLite 数据库");
        QTest::newRow("wrong password") << Make::WrongPassword << QStringLiteral("数据库密码不正确");
        QTest::newRow("a folder") << Make::Folder << QStringLiteral("不是普通文件");
        QTest::newRow("a pipe") << Make::Pipe << QStringLiteral("不是普通文件");
        QTest::newRow("a device") << Make::Device << QStringLiteral("不是普通文件");
    }
    void badFiles() {
        QFETCH(Make, make);
        QFETCH(QString, message);
        const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QVERIFY(QDir().mkpath(folder));
        const QString database = folder + QStringLiteral("/ct.iou");
        QString otherPassword;
        switch (make) {
        case Make::Missing:
            break;
        case Make::Empty:
            writeFile(database, {});
            break;
        case Make::CutMidPage:
        case Make::CutAtPage:
        case Make::CutInFirstPage: {
            const QByteArray whole = fileBytes(goodDatabase(QStringLiteral("whole-%1.iou").arg(int(make))));
            QVERIFY(whole.size() > 20 * 1024);
            const qsizetype keep = make == Make::CutMidPage  ? whole.size() / 2 + 100
                                   : make == Make::CutAtPage ? (whole.size() / 2048) * 1024
                                                             : 700;
            writeFile(database, whole.left(keep));
            break;
        }
        case Make::RandomBytes:
            writeFile(database, randomBytes(8192, 99));
            break;
        case Make::Unencrypted: {
            sqlite3* plain = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(database).constData(), &plain), SQLITE_OK);
            QCOMPARE(sqlite3_exec(plain, "create table X光病例(id integer primary key, 姓名 text);", nullptr, nullptr,
                                  nullptr),
                     SQLITE_OK);
            sqlite3_close(plain);
            break;
        }
        case Make::WrongPassword:
            QVERIFY(QFile::copy(goodDatabase(QStringLiteral("right.iou")), database));
            otherPassword = QStringLiteral("Another-Pass-Word-42");
            break;
        case Make::Folder:
            QVERIFY(QDir().mkpath(database));
            break;
        case Make::Pipe:
            QCOMPARE(::mkfifo(QFile::encodeName(database).constData(), 0600), 0);
            break;
        case Make::Device:
            // The numbers of /dev/null, made where a test may make a device (as root).
            if (::mknod(QFile::encodeName(database).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("making a device needs root");
            break;
        }
        const QString settings = settingsFile(folder, otherPassword);
        const QMap<QString, QByteArray> before = folderState(folder);

        checkRefused(program(database, settings), message, QStringLiteral("program"), otherPassword);
        checkRefused(admin(database, settings, {QStringLiteral("check")}), message, QStringLiteral("admin check"),
                     otherPassword);
        checkRefused(admin(database, settings, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("某人")},
                           "pass-word\n"),
                     message, QStringLiteral("admin user add"), otherPassword);
        checkRefused(admin(database, settings, {QStringLiteral("backup"), folder + QStringLiteral("/backup.iou")}),
                     message, QStringLiteral("admin backup"), otherPassword);
        // The bad file as the backup to restore from: refused before anything is made.
        checkRefused(admin(folder + QStringLiteral("/restored.iou"), settings, {QStringLiteral("restore"), database}),
                     make == Make::Missing ? QStringLiteral("找不到备份文件") : message,
                     QStringLiteral("admin restore"), otherPassword);
        QCOMPARE(folderState(folder), before);
    }

    // A database on read-only media: the program refuses it; checking, backing up and printing work.
    void readOnlyMedium() {
        const QString source = m_dir.filePath(QStringLiteral("medium"));
        QVERIFY(QDir().mkpath(source));
        const QString original = goodDatabase(QStringLiteral("medium/ct.iou"));
        QString whyNot;
        auto mount = TestMount::readOnlyBind(source, m_dir.filePath(QStringLiteral("cdrom")), &whyNot);
        if (!mount)
            QSKIP(qPrintable(whyNot));
        const QString database = m_dir.filePath(QStringLiteral("cdrom/ct.iou"));
        const QString settings = emptySettingsFile();
        const QByteArray before = fileDigest(database);
        const QMap<QString, QByteArray> folderBefore = folderState(source);

        checkRefused(program(database, settings), QStringLiteral("只读"), QStringLiteral("program"));
        checkRefused(admin(database, settings, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("某人")},
                           "pass-word\n"),
                     QStringLiteral("只读"), QStringLiteral("admin user add"));
        const Run check = admin(database, settings, {QStringLiteral("check")});
        QVERIFY2(check.status == 0, qPrintable(check.err));
        const QString backup = m_dir.filePath(QStringLiteral("from-cdrom.iou"));
        const Run copy = admin(database, settings, {QStringLiteral("backup"), backup});
        QVERIFY2(copy.status == 0, qPrintable(copy.err));
        QCOMPARE(allCases(*openPlain(backup)), allCases(*openPlain(original)));
        QCOMPARE(fileDigest(database), before);
        QCOMPARE(folderState(source), folderBefore);
        m_tried += 4;
    }

    // Runs binary as the user the test stands for: as root, whom file modes do not stop, as nobody.
    static Run asUser(const QString& binary, const QStringList& args, const QProcessEnvironment& env,
                      const QByteArray& input = {}) {
        if (::geteuid() != 0)
            return runProgram(binary, args, env, input);
        return runProgram(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                          QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                      QStringLiteral("--clear-groups"), QStringLiteral("--"), binary} +
                              args,
                          env, input);
    }
    static bool canRunAsUser() {
        return ::geteuid() != 0 || !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
    }
    // A folder the test's user may read but not write (nobody's, when the test runs as root).
    static void makeFolderReadOnly(const QString& folder) {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));
    }

    // A file its user may only read; a file in a folder that takes no new file (where the journal would go):
    // the program refuses each with its own message, the check works, and nothing is written.
    void readOnlyFileOrFolder_data() {
        QTest::addColumn<bool>("fileWritable");
        QTest::addColumn<QString>("message");
        QTest::newRow("read-only file") << false << QStringLiteral("数据库文件是只读的");
        QTest::newRow("folder takes no new file") << true << QStringLiteral("数据库文件所在的文件夹不可写");
    }
    void readOnlyFileOrFolder() {
        QFETCH(bool, fileWritable);
        QFETCH(QString, message);
        if (!canRunAsUser())
            QSKIP("running as root without setpriv: file modes cannot keep the program out here");
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("ct.iou"));
        createCaseDatabase(database);
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        const QFile::Permissions writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(database, fileWritable ? readable | writable : readable));
        const QString settings = dir.filePath(QStringLiteral("none.ini"));
        QFile(settings).open(QIODevice::WriteOnly);
        QVERIFY(QFile::setPermissions(settings, readable));
        makeFolderReadOnly(dir.path());
        const auto writableAgain =
            qScopeGuard([&] { QFile::setPermissions(dir.path(), readable | writable | QFile::ExeOwner); });
        QProcessEnvironment env = childEnvironment(settings);
        env.insert(QStringLiteral("REPORTSTATION_DB"), database);
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        const QByteArray before = fileDigest(database);
        checkRefused(asUser(QStringLiteral(PROGRAM), {}, env), message, QStringLiteral("program"));
        checkRefused(asUser(QStringLiteral(ADMIN),
                            {QStringLiteral("--db"), database, QStringLiteral("user"), QStringLiteral("add"),
                             QStringLiteral("某人")},
                            env, "pass-word\n"),
                     message, QStringLiteral("admin user add"));
        const Run checked =
            asUser(QStringLiteral(ADMIN), {QStringLiteral("--db"), database, QStringLiteral("check")}, env);
        QVERIFY2(checked.status == 0, qPrintable(checked.err));
        QCOMPARE(fileDigest(database), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"ct.iou", "none.ini"}));
    }

    // Mistakes in the settings file: the program says what is wrong with which file, ends with a non-zero status,
    // and opens, makes and writes nothing (no database beside the program, nothing in the settings' folder).
    void settingsMistakes_data() {
        QTest::addColumn<QString>("mistake");
        QTest::addColumn<QString>("message");
        QTest::newRow("named file missing") << "missing" << QStringLiteral("找不到设置文件");
        QTest::newRow("a folder") << "folder" << QStringLiteral("这是一个文件夹，不是设置文件");
        QTest::newRow("no right to read it") << "unreadable" << QStringLiteral("没有读取它的权限");
        QTest::newRow("a link to nothing") << "link" << QStringLiteral("它指向的文件不存在");
        QTest::newRow("unknown engine") << "engine" << QStringLiteral("engine=postgres 不是本系统认识的数据库引擎");
    }
    void settingsMistakes() {
        QFETCH(QString, mistake);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
        const QString file = dir.filePath(QStringLiteral("reportstation.ini"));
        const QString database = dir.filePath(QStringLiteral("ct.iou"));
        createCaseDatabase(database);
        auto write = [&](const QByteArray& text) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        if (mistake == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
        } else if (mistake == QLatin1String("unreadable")) {
            if (!canRunAsUser())
                QSKIP("running as root without setpriv: file modes cannot keep the program out here");
            write("[database]\npath=ct.iou\n");
            // The owner may read it: as root the program runs as nobody, who may not.
            QVERIFY(QFile::setPermissions(file, ::geteuid() == 0 ? QFile::ReadOwner | QFile::WriteOwner
                                                                 : QFile::Permissions()));
        } else if (mistake == QLatin1String("link")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("moved.ini")), file));
        } else if (mistake == QLatin1String("engine")) {
            write("[database]\nengine=postgres\npath=ct.iou\n");
        }
        const QString besideProgram = QFileInfo(QStringLiteral(PROGRAM)).absolutePath() + QStringLiteral("/ct.iou");
        QVERIFY(!QFileInfo::exists(besideProgram));
        const QMap<QString, QByteArray> before = folderState(dir.path());
        QProcessEnvironment env = childEnvironment(file);
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        auto program = [&] {
            return mistake == QLatin1String("unreadable") ? asUser(QStringLiteral(PROGRAM), {}, env)
                                                          : runProgram(QStringLiteral(PROGRAM), {}, env);
        };
        const Run r = program();
        checkRefused(r, message, QStringLiteral("program"));
        QVERIFY2(r.err.contains(QStringLiteral("程序无法启动。")) && r.err.contains(file), qPrintable(r.err));
        // A database named on its own changes nothing: the settings are still wrong.
        env.insert(QStringLiteral("REPORTSTATION_DB"), database);
        checkRefused(program(), message, QStringLiteral("program with a database"));
        QVERIFY(!QFileInfo::exists(besideProgram));
        QCOMPARE(folderState(dir.path()), before);
    }

    // A page damaged inside a file that opens: check names the tables holding it in its own words, and the program
    // refuses the file at its start instead of storing into it. The file stays byte for byte as it was.
    void damagedPagesAreNamed() {
        const QString folder = m_dir.filePath(QStringLiteral("damaged"));
        QVERIFY(QDir().mkpath(folder));
        const QString database = folder + QStringLiteral("/ct.iou");
        QVERIFY(QFile::copy(goodDatabase(QStringLiteral("to-damage.iou"), 200), database));
        const qint64 pages = QFileInfo(database).size() / 1024;
        QVERIFY(pages > 20);
        {
            // Bytes overwritten in the middle of a page halfway through the file.
            QFile f(database);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek((pages / 2) * 1024 + 200));
            QCOMPARE(f.write(QByteArray(64, '\x5a')), 64);
        }
        const QByteArray damaged = fileDigest(database);
        const QString settings = emptySettingsFile();

        const Run check = admin(database, settings, {QStringLiteral("check")});
        checkRefused(check, QStringLiteral("数据库文件已损坏"), QStringLiteral("admin check"));
        QVERIFY2(check.err.contains(QStringLiteral("中有读不出来的页")) &&
                     check.err.contains(QStringLiteral("检查在文件的第 ")) &&
                     check.err.contains(QStringLiteral("页发现了损坏")),
                 qPrintable(check.err));
        QVERIFY2(!check.err.contains(QStringLiteral("SQL")) && !check.err.contains(QStringLiteral("PRAGMA")),
                 qPrintable(check.err));
        const Run start = program(database, settings);
        checkRefused(start, QStringLiteral("数据库文件已损坏"), QStringLiteral("program"));
        QCOMPARE(fileDigest(database), damaged);
    }

    // A file larger than what is checked before the program goes on is checked beside its start: it opens at once,
    // the first write waits for the check and is refused when it found damage, and the program hears of it. An
    // undamaged file takes the write.
    void largeFilesAreCheckedBesideTheStart() {
        const QString folder = m_dir.filePath(QStringLiteral("damaged-large"));
        QVERIFY(QDir().mkpath(folder));
        const QString good = goodDatabase(QStringLiteral("large-good.iou"), 200);
        const QString bad = folder + QStringLiteral("/ct.iou");
        QVERIFY(QFile::copy(good, bad));
        {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek((f.size() / 1024 / 2) * 1024 + 200));
            QCOMPARE(f.write(QByteArray(64, '\x5a')), 64);
        }
        const QByteArray damaged = fileDigest(bad);
        std::mutex mutex;
        QList<QStringList> heard;
        store::setInlineFileCheckLimit(0);
        store::setFileDamageHandler([&](const QStringList& damage) {
            const std::lock_guard lock(mutex);
            heard << damage;
        });
        // Each write below comes while the check still reads the file (it opens the file anew first): it waits,
        // through the program's handler, and only then goes on or is refused.
        WriteWaits waits;
        const auto restore = qScopeGuard([] {
            store::closeDatabase();
            store::setInlineFileCheckLimit(qint64(8) * 1024 * 1024);
            store::setFileDamageHandler({});
        });
        for (const auto& [path, isDamaged] : {std::pair{good, false}, std::pair{bad, true}}) {
            store::StoreSettings settings;
            settings.databasePath = path;
            settings.password = Password;
            settings.backupKeep = 0;
            store::configureDatabase(settings);
            store::DbConnection& db = store::OpenDatabase();
            try {
                store::Transaction tx(db);
                db.execute(QStringLiteral("update X光病例 set 姓名=姓名 where id=1"));
                tx.commit();
                QVERIFY2(!isDamaged, "a write went into the damaged file");
            } catch (const store::DbError& e) {
                QVERIFY2(isDamaged, qPrintable(e.userMessage()));
                QCOMPARE(e.kind(), store::DbErrorKind::Damaged);
                QVERIFY2(e.userMessage().contains(QStringLiteral("数据库文件已损坏")), qPrintable(e.userMessage()));
            }
            QVERIFY(!store::wholeFileReadRunning());
            store::closeDatabase();
        }
        QCOMPARE(waits.count, 2);
        const std::lock_guard lock(mutex);
        QCOMPARE(heard.size(), 1);
        QVERIFY(heard.first().join(u' ').contains(QStringLiteral("读不出来的页")));
        QCOMPARE(fileDigest(bad), damaged);
    }

    // The day's backup copies the whole file on its own thread: a write of the program meanwhile waits for the copy,
    // through the program's handler, instead of meeting the copy's lock and failing; then both are done.
    void writesWaitForTheDailyBackup() {
        const QString folder = m_dir.filePath(QStringLiteral("daily-backup"));
        QVERIFY(QDir().mkpath(folder));
        const QString database = folder + QStringLiteral("/ct.iou");
        QVERIFY(QFile::copy(goodDatabase(QStringLiteral("to-back-up.iou"), 5000), database));
        store::StoreSettings settings;
        settings.databasePath = database;
        settings.password = Password;
        settings.backupKeep = 3;
        WriteWaits waits;
        const auto restore = qScopeGuard([] { store::closeDatabase(); });
        store::configureDatabase(settings);
        store::DbConnection& db = store::OpenDatabase();
        std::optional<store::DailyBackupOutcome> outcome;
        store::DailyBackup backup;
        // The copy starts first (as at the program's start); the write comes while it reads.
        backup.start(settings, QDate(2026, 12, 14), [&](const store::DailyBackupOutcome& o) { outcome = o; });
        QElapsedTimer started;
        started.start();
        while (!store::wholeFileReadRunning() && started.elapsed() < 10000)
            QThread::msleep(1);
        QVERIFY(store::wholeFileReadRunning());
        {
            store::Transaction tx(db);
            db.execute(QStringLiteral("update X光病例 set 姓名='改过' where id=1"));
            tx.commit();
        }
        backup.wait();
        QCOMPARE(waits.count, 1);
        QVERIFY(outcome);
        QCOMPARE(outcome->result, store::DailyBackupOutcome::Result::Made);
        QVERIFY(QFileInfo::exists(outcome->file));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from X光病例 where 姓名='改过'")), 1);
    }

    // The full-size copies that a rekey or a restore killed half-way left beside the database are removed by the
    // next admin command, which names each, and by the program when it starts; the database is untouched.
    void copiesOfInterruptedChangesAreRemoved() {
        const QString folder = m_dir.filePath(QStringLiteral("interrupted"));
        QVERIFY(QDir().mkpath(folder));
        const QString database = folder + QStringLiteral("/ct.iou");
        QVERIFY(QFile::copy(goodDatabase(QStringLiteral("to-interrupt.iou"), 30), database));
        const QString settings = settingsFile(folder, Password);
        // A rekey killed once its copy is made and checked.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            try {
                store::rekeyArchive(database, Password, QStringLiteral("Another-Key-77"), settings,
                                    [](store::RekeyStep s) {
                                        if (s == store::RekeyStep::CopyChecked)
                                            ::_exit(0);
                                    });
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        store::StoreSettings::writeValues(settings, {{QStringLiteral("database/pending_password"), QVariant()}});
        const QString rekeyCopy = database + QStringLiteral(".rekey-%1").arg(child);
        QVERIFY(QFileInfo(rekeyCopy).size() >= QFileInfo(database).size() / 2);
        // What a restore leaves when it is killed after its copy of the backup took its name (same dead process).
        const QString restoreCopy = database + QStringLiteral(".restore-%1").arg(child);
        const QString restorePart = restoreCopy + QStringLiteral(".partial-%1").arg(child);
        const auto leaveCopies = [&] {
            for (const QString& copy : {restoreCopy, restorePart})
                if (!QFileInfo::exists(copy))
                    QVERIFY(QFile::copy(database, copy));
        };
        leaveCopies();
        // A restore still under way (this process) keeps its copy.
        const QString running = database + QStringLiteral(".restore-%1").arg(::getpid());
        QVERIFY(QFile::copy(database, running));
        const QByteArray before = fileDigest(database);

        const Run check = admin(database, settings, {QStringLiteral("check")});
        QVERIFY2(check.status == 0, qPrintable(check.err));
        for (const QString& copy : {rekeyCopy, restoreCopy, restorePart}) {
            QVERIFY2(check.err.contains(copy), qPrintable(check.err));
            QVERIFY(!QFileInfo::exists(copy));
        }
        QVERIFY2(check.err.contains(QStringLiteral("被中断的换密钥（rekey）")) &&
                     check.err.contains(QStringLiteral("被中断的恢复（restore）")),
                 qPrintable(check.err));
        QVERIFY(QFileInfo::exists(running));
        QCOMPARE(fileDigest(database), before);

        leaveCopies();
        QProcess started;
        QProcessEnvironment env = childEnvironment(settings);
        env.insert(QStringLiteral("REPORTSTATION_DB"), database);
        started.setProcessEnvironment(env);
        started.start(QStringLiteral(PROGRAM), {});
        QVERIFY(started.waitForStarted());
        const bool removed =
            QTest::qWaitFor([&] { return !QFileInfo::exists(restoreCopy) && !QFileInfo::exists(restorePart); }, 30000);
        ::kill(pid_t(started.processId()), SIGTERM);
        started.waitForFinished();
        QVERIFY(removed);
        QVERIFY(QFileInfo::exists(running));
        QFile::remove(running);
    }

    // A second program on a database in use is refused while the first goes on storing cases; the admin tool's
    // check and backup work beside it, and restore refuses to replace the database under it.
    void secondInstanceIsRefused() {
        const QString database = goodDatabase(QStringLiteral("shared.iou"), 5);
        const QString settings = emptySettingsFile();
        QProcess first;
        first.setProcessEnvironment(childEnvironment(settings));
        first.start(QStringLiteral(STORE_WRITER), {database, QStringLiteral("11"), QStringLiteral("0")});
        QVERIFY(first.waitForStarted());
        QByteArray said;
        while (!said.contains("READY\n") && first.waitForReadyRead(30000))
            said += first.readAllStandardOutput();
        QVERIFY2(said.contains("READY\n"), said.constData());
        QVERIFY(store::InstanceLock::isHeld(database));

        for (int i = 0; i < 3; ++i) {
            QElapsedTimer waited;
            waited.start();
            checkRefused(program(database, settings), QStringLiteral("数据库正被另一个程序使用"),
                         QStringLiteral("second program"));
            QVERIFY(waited.elapsed() < 20000);
        }
        checkRefused(
            admin(database, settings,
                  {QStringLiteral("restore"), goodDatabase(QStringLiteral("other.iou"), 1), QStringLiteral("--force")}),
            QStringLiteral("数据库正被另一个程序使用"), QStringLiteral("restore under the program"));
        const Run check = admin(database, settings, {QStringLiteral("check")});
        QVERIFY2(check.status == 0, qPrintable(check.err));
        // Cases acknowledged before the backup starts must all be in it.
        said += first.readAllStandardOutput();
        QMap<qint64, QByteArray> ackedBeforeBackup;
        for (const QByteArray& line : said.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) == "ACK" && words.size() == 4)
                ackedBeforeBackup.insert(words[2].toLongLong(), words[3]);
        }
        const QString backup = m_dir.filePath(QStringLiteral("while-running.iou"));
        const Run copy = admin(database, settings, {QStringLiteral("backup"), backup});
        QVERIFY2(copy.status == 0, qPrintable(copy.err));

        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished());
        said += first.readAllStandardOutput();
        QVERIFY2(said.count("\nACK ") > 0, said.constData());
        QCOMPARE(integrityOf(database), QStringLiteral("ok"));
        auto db = openPlain(database);
        const QMap<qint64, QStringList> cases = allCases(*db);
        QSet<QByteArray> intended;
        for (const QByteArray& line : said.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) == "INTENT")
                intended.insert(words.value(2));
            if (words.value(0) == "ACK")
                QCOMPARE(rowDigest(cases.value(words[2].toLongLong())), words[3]);
        }
        // The backup is one moment of the database: every case in it is whole and was meant, and it holds the
        // cases acknowledged before it was taken.
        QCOMPARE(integrityOf(backup), QStringLiteral("ok"));
        const QMap<qint64, QStringList> backedUp = allCases(*openPlain(backup));
        for (auto it = ackedBeforeBackup.cbegin(); it != ackedBeforeBackup.cend(); ++it)
            QCOMPARE(rowDigest(backedUp.value(it.key())), it.value());
        for (auto it = backedUp.cbegin(); it != backedUp.cend(); ++it)
            if (it.key() > 5)
                QVERIFY2(intended.contains(rowDigest(it.value())), "a case in the backup is not whole");
        QCOMPARE(openPlain(backup)->scalar(QStringLiteral("select 数量 from 病例统计")), backedUp.size());
        QVERIFY(!store::InstanceLock::isHeld(database));
    }
};

QTEST_GUILESS_MAIN(TestBadFiles)
#include "tst_bad_files.moc"
