// The first-start assistant through its real window (offscreen, message boxes answered by the test), the order in
// which the programs look for their settings, and what a first start is.

#include "archive_key/archive_key.h"
#include "backup/file_backup.h"
#include "cases/case_records.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "setup/archive_setup.h"
#include "setup/first_start.h"
#include "setup/first_start_window.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/sqlcipher_connection.h"
#include "test_support.h"
#include "users/password_digest.h"
#include "users/user_records.h"
#include "widgets/message_box.h"
#include "workspace/main_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rs;
using namespace rs::setup;
using namespace rs::store;

namespace {

// The environment the settings are read from, set for one test and put back after it.
class Environment {
public:
    Environment() {
        for (const char* name : Names) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
    }
    ~Environment() {
        for (const auto& [name, value, set] : m_saved) {
            if (set)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }
    void set(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }

private:
    static constexpr const char* Names[] = {"REPORTSTATION_CONFIG", "REPORTSTATION_DB", "REPORTSTATION_SYSTEM_CONFIG",
                                            "XDG_CONFIG_HOME"};
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
};

void writeIni(const QString& file, const QList<QPair<QString, QString>>& values) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings ini(file, QSettings::IniFormat);
    for (const auto& [key, value] : values)
        ini.setValue(key, value);
    ini.sync();
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString iniValue(const QString& file, const QString& key) {
    return QSettings(file, QSettings::IniFormat).value(key).toString();
}

template <typename T> T* child(QWidget* window, const char* name) {
    T* w = window->findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no %s in the window", name);
    return w;
}

void click(QWidget* window, const char* name) {
    QPushButton* button = child<QPushButton>(window, name);
    QVERIFY2(button->isEnabled(), name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void type(QWidget* window, const char* name, const QString& text) {
    QLineEdit* e = child<QLineEdit>(window, name);
    e->clear();
    e->insert(text); // as typed (the test keyboard has no Chinese)
}

int fileMode(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool opensWith(const QString& path, const QString& key) {
    try {
        SqlCipherConnection db(path, key, OpenOptions{false, true});
        return db.tableExists(schema::CaseTable);
    } catch (const DbError&) {
        return false;
    }
}

} // namespace

class TestFirstStart : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Environment> m_env;

    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString systemFile() const { return path(QStringLiteral("etc/reportstation.ini")); }
    QString userFile() const { return path(QStringLiteral("home/.config/reportstation/reportstation.ini")); }
    // The system file as a package installs it: the database in a folder of its own, none there yet.
    void installSystemFile() {
        QDir().mkpath(path(QStringLiteral("var")));
        writeIni(systemFile(), {{QStringLiteral("database/path"), path(QStringLiteral("var/ct.iou"))}});
    }
    QStringList shownSince(qsizetype from) const { return MessageBox::shownTexts().mid(from); }
    bool fileEngine() const { return !testing::onServer(); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_env = std::make_unique<Environment>();
        m_env->set("REPORTSTATION_SYSTEM_CONFIG", systemFile());
        m_env->set("XDG_CONFIG_HOME", path(QStringLiteral("home/.config")));
        MessageBox::reset();
        MessageBox::setAutomatic(true);
    }
    void cleanup() {
        testing::closeWindows();
        closeDatabase();
        MessageBox::reset();
        m_env.reset();
        m_dir.reset();
    }

    // Which settings file the programs read and whether a setting names the database: REPORTSTATION_CONFIG, then
    // the user's file, then the system file (the file beside the program comes first of all: see below); the path
    // of the system file is the installation's default place, so only a missing database there is a first start.
    void settingsOrder_data() {
        QTest::addColumn<bool>("config");
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("dbVariable");
        QTest::addColumn<QString>("readFile");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("firstStart");
        QTest::newRow("none") << false << false << false << false << QString() << QStringLiteral("beside") << true;
        QTest::newRow("system only") << false << false << true << false << QStringLiteral("system")
                                     << QStringLiteral("system.iou") << true;
        QTest::newRow("user before system")
            << false << true << true << false << QStringLiteral("user") << QStringLiteral("user.iou") << false;
        QTest::newRow("named before user")
            << true << true << true << false << QStringLiteral("config") << QStringLiteral("config.iou") << false;
        QTest::newRow("variable path wins")
            << false << true << true << true << QStringLiteral("user") << QStringLiteral("variable.iou") << false;
        QTest::newRow("variable alone") << false << false << false << true << QString()
                                        << QStringLiteral("variable.iou") << false;
    }
    void settingsOrder() {
        QFETCH(bool, config);
        QFETCH(bool, user);
        QFETCH(bool, system);
        QFETCH(bool, dbVariable);
        QFETCH(QString, readFile);
        QFETCH(QString, database);
        QFETCH(bool, firstStart);
        const QHash<QString, QString> files{{QStringLiteral("config"), path(QStringLiteral("named.ini"))},
                                            {QStringLiteral("user"), userFile()},
                                            {QStringLiteral("system"), systemFile()}};
        if (config) {
            writeIni(files[QStringLiteral("config")],
                     {{QStringLiteral("database/path"), path(QStringLiteral("config.iou"))}});
            m_env->set("REPORTSTATION_CONFIG", files[QStringLiteral("config")]);
        }
        if (user)
            writeIni(userFile(), {{QStringLiteral("database/path"), path(QStringLiteral("user.iou"))}});
        if (system)
            writeIni(systemFile(), {{QStringLiteral("database/path"), path(QStringLiteral("system.iou"))}});
        if (dbVariable)
            m_env->set("REPORTSTATION_DB", path(QStringLiteral("variable.iou")));

        const StoreSettings s = StoreSettings::load();
        QVERIFY2(s.problem.isEmpty(), qPrintable(s.problem));
        QCOMPARE(s.settingsFile, readFile.isEmpty() ? QString() : files[readFile]);
        const QString expected = database == QLatin1String("beside")
                                     ? QCoreApplication::applicationDirPath() + QStringLiteral("/ct.iou")
                                     : path(database);
        QCOMPARE(s.databasePath, expected);
        QCOMPARE(firstStartNeeded(s), firstStart && !QFileInfo::exists(expected));
        // A database at the default place is no first start.
        if (database != QLatin1String("beside")) {
            QFile(expected).open(QIODevice::WriteOnly);
            QVERIFY(!firstStartNeeded(StoreSettings::load()));
        }
    }

    // The file beside the program comes before the user's and the system's: a copy of the admin tool in a folder of
    // its own reads its neighbour.
    void settingsBesideTheProgramComeFirst() {
        const QString folder = path(QStringLiteral("bin"));
        QDir().mkpath(folder);
        const QString tool = folder + QStringLiteral("/reportstation-admin");
        QVERIFY(QFile::copy(QStringLiteral(ADMIN_BINARY), tool));
        writeIni(userFile(), {{QStringLiteral("backup/keep"), QStringLiteral("3")}});
        auto readFile = [&] {
            QProcess p;
            p.start(tool, {QStringLiteral("settings"), QStringLiteral("check")});
            p.waitForFinished(30000);
            return QString::fromUtf8(p.readAllStandardOutput()).section(u'\n', 0, 0);
        };
        QVERIFY2(readFile().contains(userFile()), qPrintable(readFile()));
        writeIni(folder + QStringLiteral("/reportstation.ini"), {{QStringLiteral("backup/keep"), QStringLiteral("2")}});
        QVERIFY2(readFile().contains(folder + QStringLiteral("/reportstation.ini")), qPrintable(readFile()));
    }

    // Settings that name a database which is missing, and sound settings with a problem, are never a first start:
    // the program says what it always said.
    void namedMissingDatabaseIsNoFirstStart() {
        writeIni(userFile(), {{QStringLiteral("database/path"), path(QStringLiteral("share/ct.iou"))}});
        QVERIFY(!firstStartNeeded(StoreSettings::load()));
        QFile::remove(userFile());
        m_env->set("REPORTSTATION_DB", path(QStringLiteral("gone.iou")));
        QVERIFY(!firstStartNeeded(StoreSettings::load()));
        m_env->set("REPORTSTATION_DB", QString());
        m_env->set("REPORTSTATION_CONFIG", path(QStringLiteral("missing.ini")));
        QVERIFY(!firstStartNeeded(StoreSettings::load()));
    }

    // A new empty archive with its first user: a random key of its own, shown once and written with the path into
    // the settings file (readable by its owner only); the user can log in with the password.
    void createEmptyArchive() {
        if (!fileEngine())
            QSKIP("the file engine's path");
        installSystemFile();
        const StoreSettings settings = StoreSettings::load();
        QVERIFY(firstStartNeeded(settings));
        QCOMPARE(assistantSettingsFile(settings), systemFile()); // this user may write it
        FirstStartWindow w(settings, assistantSettingsFile(settings));
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("首次使用设置"));
        child<QRadioButton>(&w, "newEmpty")->setChecked(true);
        click(&w, "nextButton");
        const QString archive = path(QStringLiteral("var/ct.iou"));
        QCOMPARE(child<QLineEdit>(&w, "newPath")->text(), archive);
        type(&w, "userName", QStringLiteral("王医生"));
        type(&w, "userPassword", QStringLiteral("secret1"));
        type(&w, "userPasswordAgain", QStringLiteral("secret2"));
        click(&w, "finishButton");
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("两次输入的密码不相同")));
        QVERIFY(!QFileInfo::exists(archive));
        QCOMPARE(iniValue(systemFile(), QStringLiteral("database/password")), QString());

        type(&w, "userPasswordAgain", QStringLiteral("secret1"));
        click(&w, "finishButton");
        QCOMPARE(w.result(), int(QDialog::Accepted));
        const QString key = iniValue(systemFile(), QStringLiteral("database/password"));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z2-7]{4}(-[A-Z2-7]{4}){7}$")).match(key).hasMatch());
        QCOMPARE(iniValue(systemFile(), QStringLiteral("database/path")), archive);
        QCOMPARE(fileMode(systemFile()), 0600);
        const QString shown = MessageBox::shownTexts().last();
        QVERIFY2(shown.contains(key) && shown.contains(systemFile()) &&
                     shown.contains(QStringLiteral("和备份放在一起")),
                 qPrintable(shown));
        QVERIFY(!opensWith(archive, StoreSettings::defaultPassword()));
        SqlCipherConnection db(archive, key);
        QCOMPARE(users::storedDigest(db, QStringLiteral("王医生")),
                 QString(users::PasswordDigest(QStringLiteral("secret1"))));
        QCOMPARE(users::readLoginMode(db).marker, QString::fromLatin1(PasswordLoginMarker));
        // The program reads what was written: the database is named now, and it is there.
        const StoreSettings after = StoreSettings::load();
        QCOMPARE(after.databasePath, archive);
        QCOMPARE(after.password, key);
        QVERIFY(!firstStartNeeded(after));
    }

    // Where the assistant writes: the file REPORTSTATION_CONFIG names, a file read before the system one, the
    // system file when this user may write it, else the user's own.
    void assistantWritesTheFileItMay() {
        QCOMPARE(assistantSettingsFile(StoreSettings::load()), systemFile()); // its folder may be made
        // A system file that cannot be made (its folder is a file): the user's.
        QFile(path(QStringLiteral("blocked"))).open(QIODevice::WriteOnly);
        m_env->set("REPORTSTATION_SYSTEM_CONFIG", path(QStringLiteral("blocked/reportstation.ini")));
        QCOMPARE(assistantSettingsFile(StoreSettings::load()), userFile());
        writeIni(userFile(), {{QStringLiteral("backup/keep"), QStringLiteral("3")}});
        QCOMPARE(assistantSettingsFile(StoreSettings::load()), userFile());
        m_env->set("REPORTSTATION_CONFIG", path(QStringLiteral("named.ini")));
        QCOMPARE(assistantSettingsFile(StoreSettings::load()), path(QStringLiteral("named.ini")));
    }

    // An installed system: the archive's folder is the group's (set-group-ID, 2770). A member of the group who starts
    // first is told that root must, and nothing is made; the assistant run by root makes the archive for the whole
    // group (the folder's group, 0660), and the member (another user, umask 022) then stores into it and makes the
    // daily backup, which the group may write as well.
    void installedArchiveIsTheGroups() {
        if (!fileEngine())
            QSKIP("the file engine's path");
        if (::geteuid() != 0)
            QSKIP("the group's members are other users: needs root");
        const gid_t group = 100;
        const uid_t member = 65534;
        installSystemFile();
        const QString folder = path(QStringLiteral("var"));
        const QString archive = folder + QStringLiteral("/ct.iou");
        QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(path(QStringLiteral("etc"))).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(systemFile()).constData(), 0644), 0);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, group), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 02770), 0);
        // Runs body as the member, in a child process; answers its exit status.
        const auto asMember = [&](const std::function<bool()>& body) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::umask(022);
                const bool dropped = ::setgroups(1, &group) == 0 && ::setgid(group) == 0 && ::setuid(member) == 0;
                ::_exit(dropped && body() ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        QCOMPARE(asMember([&] {
                     const QString told = administratorMustStartFirst(StoreSettings::load());
                     return told.contains(QStringLiteral("root")) && told.contains(archive) &&
                            told.contains(systemFile());
                 }),
                 0);
        QVERIFY(!QFileInfo::exists(archive));

        const StoreSettings settings = StoreSettings::load();
        QCOMPARE(administratorMustStartFirst(settings), QString());
        FirstStartWindow w(settings, assistantSettingsFile(settings));
        child<QRadioButton>(&w, "newDemo")->setChecked(true);
        click(&w, "nextButton");
        click(&w, "finishButton");
        QCOMPARE(w.result(), int(QDialog::Accepted));
        const auto modeAndGroup = [](const QString& file) {
            struct stat st {};
            ::stat(QFile::encodeName(file).constData(), &st);
            return std::pair{int(st.st_mode & 07777), st.st_gid};
        };
        QCOMPARE(modeAndGroup(archive), (std::pair{0660, group}));

        StoreSettings shared;
        shared.databasePath = archive;
        shared.password = iniValue(systemFile(), QStringLiteral("database/password"));
        const QDate today(2026, 12, 14);
        QCOMPARE(asMember([&] {
                     try {
                         SqlCipherConnection db(archive, shared.password);
                         users::addUser(db, rs::testing::writeContext(), QStringLiteral("组员"),
                                        users::PasswordDigest(QStringLiteral("secret")));
                     } catch (const DbError& e) {
                         std::fprintf(stderr, "%s\n", qPrintable(e.userMessage()));
                         return false;
                     }
                     return runDailyBackup(shared, today).result == DailyBackupOutcome::Result::Made;
                 }),
                 0);
        SqlCipherConnection db(archive, shared.password);
        QVERIFY(users::findUser(db, QStringLiteral("组员")));
        QCOMPARE(modeAndGroup(archive), (std::pair{0660, group}));
        QCOMPARE(modeAndGroup(dailyBackupPath(archive, today)), (std::pair{0660, group}));
    }

    // The whole start: the assistant shown by the program's start-up, the demonstration archive made, and the
    // workspace opened on it.
    void demoArchiveOpensTheWorkspace() {
        if (!fileEngine())
            QSKIP("the file engine's path");
        const QString archive = path(QStringLiteral("data/ct.iou"));
        m_env->set("REPORTSTATION_CONFIG", path(QStringLiteral("start.ini")));
        writeIni(path(QStringLiteral("start.ini")), {{QStringLiteral("backup/keep"), QStringLiteral("0")}});
        configureDatabase(StoreSettings::load());
        QTimer::singleShot(0, [&] {
            auto* w = qobject_cast<FirstStartWindow*>(QApplication::activeModalWidget());
            QVERIFY(w);
            child<QRadioButton>(w, "newDemo")->setChecked(true);
            click(w, "nextButton");
            type(w, "newPath", archive);
            click(w, "finishButton");
        });
        QCOMPARE(runFirstStartIfNeeded(), FirstStart::Done);
        const QString key = iniValue(path(QStringLiteral("start.ini")), QStringLiteral("database/password"));
        QVERIFY(!key.isEmpty());
        QCOMPARE(databaseSettings().databasePath, archive);
        QCOMPARE(databaseSettings().password, key);
        QVERIFY(workspace::startProgram());
        QCOMPARE(cases::countCaseRows(OpenDatabase()), 12);
    }

    // Cancel ends the assistant with nothing written: no settings file, no database.
    void cancelWritesNothing() {
        if (!fileEngine())
            QSKIP("the file engine's path");
        installSystemFile();
        const QByteArray systemBefore = [&] {
            QFile f(systemFile());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        configureDatabase(StoreSettings::load());
        QTimer::singleShot(0, [&] {
            QWidget* w = QApplication::activeModalWidget();
            QVERIFY(w);
            child<QRadioButton>(w, "newDemo")->setChecked(true);
            click(w, "nextButton");
            click(w, "cancelButton");
        });
        QCOMPARE(runFirstStartIfNeeded(), FirstStart::Cancelled);
        QFile f(systemFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), systemBefore);
        QVERIFY(!QFileInfo::exists(userFile()));
        QCOMPARE(QDir(path(QStringLiteral("var"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // An existing file: one made with the built-in password is taken at once (no password written); one with a key
    // of its own asks for it, refuses a wrong one, and takes the right one into the settings.
    void openExistingFile() {
        if (!fileEngine())
            QSKIP("the file engine's path");
        const QString plain = path(QStringLiteral("plain.iou"));
        createArchiveFile(plain, StoreSettings::defaultPassword(), false);
        const QString keyed = path(QStringLiteral("keyed.iou"));
        createArchiveFile(keyed, QStringLiteral("KEY-OF-ITS-OWN"), true);
        const QString file = path(QStringLiteral("user.ini"));
        {
            FirstStartWindow w(StoreSettings::load(), file);
            child<QRadioButton>(&w, "openFile")->setChecked(true);
            click(&w, "nextButton");
            type(&w, "openPath", plain);
            click(&w, "finishButton");
            QCOMPARE(w.result(), int(QDialog::Accepted));
            QCOMPARE(iniValue(file, QStringLiteral("database/path")), plain);
            QVERIFY(!QSettings(file, QSettings::IniFormat).contains(QStringLiteral("database/password")));
        }
        QFile::remove(file);
        FirstStartWindow w(StoreSettings::load(), file);
        child<QRadioButton>(&w, "openFile")->setChecked(true);
        click(&w, "nextButton");
        type(&w, "openPath", keyed);
        QVERIFY(child<QLineEdit>(&w, "openPassword")->isHidden());
        click(&w, "finishButton");
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("不是用程序内置的密码加密的")));
        QVERIFY(!child<QLineEdit>(&w, "openPassword")->isHidden());
        type(&w, "openPassword", QStringLiteral("wrong"));
        click(&w, "finishButton");
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("密码不对")));
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(!QFileInfo::exists(file));
        type(&w, "openPassword", QStringLiteral("KEY-OF-ITS-OWN"));
        click(&w, "finishButton");
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(iniValue(file, QStringLiteral("database/password")), QStringLiteral("KEY-OF-ITS-OWN"));
        QCOMPARE(iniValue(file, QStringLiteral("database/path")), keyed);
        QCOMPARE(fileMode(file), 0600);
    }

    // A server: 测试连接 says the server's refusal of a wrong password in Chinese, 完成 refuses it and writes nothing;
    // an older schema is the owner's to upgrade; the right password is tested and written.
    void connectToServer() {
        if (!testing::onServer())
            QSKIP("needs the test server");
        testing::TestDatabase database(m_dir->path());
        {
            auto db = database.create();
            createSchema(*db);
        }
        const PgSettings server = database.server();
        const QString file = path(QStringLiteral("server.ini"));
        FirstStartWindow w(StoreSettings::load(), file);
        child<QRadioButton>(&w, "connectServer")->setChecked(true);
        click(&w, "nextButton");
        type(&w, "serverHost", server.host);
        type(&w, "serverPort", server.port);
        type(&w, "serverName", server.database);
        type(&w, "serverUser", server.user);
        type(&w, "serverSchema", server.schema);
        type(&w, "serverPassword", server.password + QStringLiteral("x"));
        click(&w, "testButton");
        const QString refused = MessageBox::shownTexts().last();
        QVERIFY2(refused.contains(QStringLiteral("密码")) && refused.contains(server.user), qPrintable(refused));
        click(&w, "finishButton");
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(!QFileInfo::exists(file));

        type(&w, "serverPassword", server.password);
        {
            auto db = database.connect();
            db->execute(QStringLiteral("update 数据库版本 set 版本=?"), {CurrentSchemaVersion - 1});
        }
        click(&w, "finishButton");
        QVERIFY2(MessageBox::shownTexts().last().contains(QStringLiteral("reportstation-admin upgrade")),
                 qPrintable(MessageBox::shownTexts().last()));
        QVERIFY(!QFileInfo::exists(file));
        {
            auto db = database.connect();
            db->execute(QStringLiteral("update 数据库版本 set 版本=?"), {CurrentSchemaVersion});
        }
        click(&w, "testButton");
        QVERIFY2(MessageBox::shownTexts().last().startsWith(QStringLiteral("连接成功")),
                 qPrintable(MessageBox::shownTexts().last()));
        click(&w, "finishButton");
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(iniValue(file, QStringLiteral("database/engine")), QStringLiteral("postgresql"));
        QCOMPARE(iniValue(file, QStringLiteral("postgresql/name")), server.database);
        QCOMPARE(iniValue(file, QStringLiteral("postgresql/schema")), server.schema);
        QCOMPARE(fileMode(file), 0600);
        m_env->set("REPORTSTATION_CONFIG", file);
        const StoreSettings after = StoreSettings::load();
        QVERIFY2(after.problem.isEmpty(), qPrintable(after.problem));
        QCOMPARE(after.engine, Engine::PostgreSql);
        QVERIFY(!firstStartNeeded(after));
    }
};

QTEST_MAIN(TestFirstStart)
#include "tst_first_start.moc"
