// Each archive its own key: init's random key or one from standard input, rekey (and a kill in the middle of it),
// and backups that record which key they need, with restore and check telling a wrong key.

#include "archive_key/archive_key.h"
#include "backup/file_backup.h"
#include "schema/schema.h"
#include "setup/archive_setup.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rs;
using namespace rs::store;

namespace {

bool opensWith(const QString& path, const QString& key) {
    try {
        SqlCipherConnection db(path, key, OpenOptions{false, true});
        return db.tableExists(schema::CaseTable);
    } catch (const DbError&) {
        return false;
    }
}

QString readAll(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestAdminKeys : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    struct Run {
        int status;
        QString out;
        QString err;
    };
    Run admin(const QString& settings, const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REPORTSTATION_CONFIG"), settings);
        env.remove(QStringLiteral("REPORTSTATION_DB"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ADMIN_BINARY), args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // A settings file naming a database that is not there yet.
    QString settingsFor(const QString& name) {
        const QString file = m_dir.filePath(name + QStringLiteral(".ini"));
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("database/path"), m_dir.filePath(name + QStringLiteral(".iou")));
        ini.sync();
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return file;
    }
    static QString value(const QString& file, const QString& key) {
        return QSettings(file, QSettings::IniFormat).value(key).toString();
    }

private slots:
    // init makes a random key, shows it once with the advice, and writes it into the settings file it reads
    // (owner-only); --key-from-stdin takes the key given and never prints it; with --db the file stays on the
    // settings' key (the built-in one) as before, since the settings lead elsewhere.
    void initKeys() {
        const QString ini = settingsFor(QStringLiteral("random"));
        const QString archive = m_dir.filePath(QStringLiteral("random.iou"));
        const Run made = admin(ini, {QStringLiteral("init")});
        QCOMPARE(made.status, 0);
        const QString key = value(ini, QStringLiteral("database/password"));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z2-7]{4}(-[A-Z2-7]{4}){7}$")).match(key).hasMatch());
        QCOMPARE(made.out.count(key), 1);
        QVERIFY(!made.err.contains(key));
        QVERIFY2(made.out.contains(QStringLiteral("和备份放在一起")), qPrintable(made.out));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(ini).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QVERIFY(opensWith(archive, key));
        QVERIFY(!opensWith(archive, StoreSettings::defaultPassword()));
        QCOMPARE(admin(ini, {QStringLiteral("check")}).status, 0);
        // Two archives never share a key.
        const QString other = settingsFor(QStringLiteral("random2"));
        QCOMPARE(admin(other, {QStringLiteral("init")}).status, 0);
        QVERIFY(value(other, QStringLiteral("database/password")) != key);

        const QString given = settingsFor(QStringLiteral("given"));
        const Run fromStdin =
            admin(given, {QStringLiteral("init"), QStringLiteral("--key-from-stdin")}, "自己的 key;1\n");
        QCOMPARE(fromStdin.status, 0);
        QVERIFY(!fromStdin.out.contains(QStringLiteral("自己的 key")) &&
                !fromStdin.err.contains(QStringLiteral("自己的 key")));
        QCOMPARE(value(given, QStringLiteral("database/password")), QStringLiteral("自己的 key;1"));
        QVERIFY(opensWith(m_dir.filePath(QStringLiteral("given.iou")), QStringLiteral("自己的 key;1")));
        const Run empty = admin(settingsFor(QStringLiteral("empty")),
                                {QStringLiteral("init"), QStringLiteral("--key-from-stdin")}, "\n");
        QCOMPARE(empty.status, 1);
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("empty.iou"))));

        // An archive that cannot be made leaves the settings without a key for it.
        const QString nowhere = settingsFor(QStringLiteral("nowhere"));
        QSettings(nowhere, QSettings::IniFormat)
            .setValue(QStringLiteral("database/path"), m_dir.filePath(QStringLiteral("no-folder/ct.iou")));
        QCOMPARE(admin(nowhere, {QStringLiteral("init")}).status, 1);
        QVERIFY(!QSettings(nowhere, QSettings::IniFormat).contains(QStringLiteral("database/password")));

        const QString plain = m_dir.filePath(QStringLiteral("plain.iou"));
        const QString untouched = settingsFor(QStringLiteral("untouched"));
        const Run withDb = admin(untouched, {QStringLiteral("--db"), plain, QStringLiteral("init")});
        QCOMPARE(withDb.status, 0);
        QVERIFY(opensWith(plain, StoreSettings::defaultPassword()));
        QVERIFY(!QSettings(untouched, QSettings::IniFormat).contains(QStringLiteral("database/password")));
        QVERIFY2(withDb.out.contains(QStringLiteral("rekey")), qPrintable(withDb.out));
    }

    // rekey gives the archive a new key and writes it into the settings; the trail records the event without the
    // key. A backup made before records its key's fingerprint (not the key): restore and check say the key is
    // wrong, in Chinese, and restore touches nothing.
    void rekeyAndBackups() {
        const QString ini = settingsFor(QStringLiteral("rk"));
        const QString archive = m_dir.filePath(QStringLiteral("rk.iou"));
        QCOMPARE(admin(ini, {QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        const QString first = value(ini, QStringLiteral("database/password"));
        const QString backup = m_dir.filePath(QStringLiteral("rk-before.bak"));
        const Run saved = admin(ini, {QStringLiteral("backup"), backup});
        QCOMPARE(saved.status, 0);
        const QString fingerprint = readAll(fingerprintFilePath(backup));
        QVERIFY(!fingerprint.isEmpty() && !fingerprint.contains(first));
        QVERIFY(!saved.out.contains(first));

        {
            // While the program has the file, rekey changes nothing, the settings included.
            const InstanceLock program(archive);
            const Run refused = admin(ini, {QStringLiteral("rekey")});
            QCOMPARE(refused.status, 1);
            QVERIFY2(refused.err.contains(QStringLiteral("请先退出程序")), qPrintable(refused.err));
            QCOMPARE(value(ini, QStringLiteral("database/password")), first);
            QVERIFY(!QSettings(ini, QSettings::IniFormat).contains(QStringLiteral("database/pending_password")));
            QVERIFY(opensWith(archive, first));
        }
        const Run rekeyed = admin(ini, {QStringLiteral("rekey")});
        QVERIFY2(rekeyed.status == 0, qPrintable(rekeyed.err));
        const QString second = value(ini, QStringLiteral("database/password"));
        QVERIFY(second != first && !second.isEmpty());
        QCOMPARE(rekeyed.out.count(second), 1);
        QVERIFY(!QSettings(ini, QSettings::IniFormat).contains(QStringLiteral("database/pending_password")));
        QVERIFY(opensWith(archive, second));
        QVERIFY(!opensWith(archive, first));
        {
            SqlCipherConnection db(archive, second, OpenOptions{false, true});
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from 审计日志 where 动作='rekey'")), 1);
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from 审计日志 where 之后 like ? or 之后 like ?"),
                               {u'%' + first + u'%', u'%' + second + u'%'}),
                     0);
        }
        const Run given = admin(ini, {QStringLiteral("rekey"), QStringLiteral("--key-from-stdin")}, "third key\n");
        QCOMPARE(given.status, 0);
        QVERIFY(!given.out.contains(QStringLiteral("third key")));
        QVERIFY(opensWith(archive, QStringLiteral("third key")));

        const Run restore = admin(ini, {QStringLiteral("restore"), backup, QStringLiteral("--force")});
        QCOMPARE(restore.status, 1);
        QVERIFY2(restore.err.contains(QStringLiteral("密钥不对")), qPrintable(restore.err));
        QVERIFY(opensWith(archive, QStringLiteral("third key")));
        const Run check = admin(ini, {QStringLiteral("--db"), backup, QStringLiteral("check")});
        QCOMPARE(check.status, 1);
        QVERIFY2(check.err.contains(QStringLiteral("密钥不对")), qPrintable(check.err));
        // With the key it was made with, the same backup checks out.
        const QString old = m_dir.filePath(QStringLiteral("old.ini"));
        QSettings oldIni(old, QSettings::IniFormat);
        oldIni.setValue(QStringLiteral("database/path"), backup);
        oldIni.setValue(QStringLiteral("database/password"), first);
        oldIni.sync();
        QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(admin(old, {QStringLiteral("check")}).status, 0);
    }

    // A kill at any step of a rekey leaves an archive that the settings open; after the rename the pending key
    // opens it, and the next rekey finishes the settings. The kill is a child process ending itself at the step.
    void killDuringRekey_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("newKeyHolds");
        QTest::newRow("after the pending key") << int(RekeyStep::PendingWritten) << false;
        QTest::newRow("after the checked copy") << int(RekeyStep::CopyChecked) << false;
        QTest::newRow("after the rename") << int(RekeyStep::Replaced) << true;
    }
    void killDuringRekey() {
        QFETCH(int, step);
        QFETCH(bool, newKeyHolds);
        const QString name = QStringLiteral("kill%1").arg(step);
        const QString ini = settingsFor(name);
        const QString archive = m_dir.filePath(name + QStringLiteral(".iou"));
        setup::createArchiveFile(archive, QStringLiteral("OLD-KEY"), true);
        StoreSettings::writeValues(ini, {{QStringLiteral("database/password"), QStringLiteral("OLD-KEY")}});

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            try {
                rekeyArchive(archive, QStringLiteral("OLD-KEY"), QStringLiteral("NEW-KEY"), ini, [step](RekeyStep s) {
                    if (int(s) == step)
                        ::_exit(0);
                });
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(3); // every step passed: the kill never came
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        qputenv("REPORTSTATION_CONFIG", QFile::encodeName(ini));
        const StoreSettings settings = StoreSettings::load();
        qunsetenv("REPORTSTATION_CONFIG");
        QCOMPARE(settings.password, QStringLiteral("OLD-KEY"));
        QCOMPARE(settings.pendingPassword, QStringLiteral("NEW-KEY"));
        QCOMPARE(opensWith(archive, QStringLiteral("NEW-KEY")), newKeyHolds);
        QCOMPARE(opensWith(archive, QStringLiteral("OLD-KEY")), !newKeyHolds);
        {
            auto db = openArchiveFile(settings, OpenOptions{false, true});
            QCOMPARE(db->scalar(QStringLiteral("select count(*) from 审计日志 where 动作='rekey'")),
                     newKeyHolds ? 1 : 0);
        }
        // Every opening finds the key the file has now: check, a backup by hand and the daily backup too.
        const Run check = admin(ini, {QStringLiteral("check")});
        QVERIFY2(check.status == 0, qPrintable(check.err));
        const QString backup = m_dir.filePath(name + QStringLiteral("-by-hand.iou"));
        const Run byHand = admin(ini, {QStringLiteral("backup"), backup});
        QVERIFY2(byHand.status == 0, qPrintable(byHand.err));
        QVERIFY(opensWith(backup, newKeyHolds ? QStringLiteral("NEW-KEY") : QStringLiteral("OLD-KEY")));
        const DailyBackupOutcome daily = runDailyBackup(settings, QDate(2026, 12, 14));
        QVERIFY2(daily.result == DailyBackupOutcome::Result::Made, qPrintable(daily.message));
        QVERIFY(opensWith(daily.file, newKeyHolds ? QStringLiteral("NEW-KEY") : QStringLiteral("OLD-KEY")));
        QCOMPARE(finishInterruptedRekey(settings, ini), newKeyHolds);
        QCOMPARE(value(ini, QStringLiteral("database/password")),
                 newKeyHolds ? QStringLiteral("NEW-KEY") : QStringLiteral("OLD-KEY"));
        QVERIFY(!QSettings(ini, QSettings::IniFormat).contains(QStringLiteral("database/pending_password")));
    }

    // copy --to postgresql with the owner's settings, which hold no key of the file: the key of the settings file
    // that names the file opens it (the copy then goes on to the server, here one that is not there); with none, the
    // message says where to write the key, and nothing is asked of the server.
    void copyFindsTheFilesKey() {
        const QString archive = m_dir.filePath(QStringLiteral("copied.iou"));
        setup::createArchiveFile(archive, QStringLiteral("FILE-KEY"), false);
        const QString owner = m_dir.filePath(QStringLiteral("owner.ini"));
        StoreSettings::writeValues(owner,
                                   {{QStringLiteral("database/engine"), QStringLiteral("postgresql")},
                                    {QStringLiteral("postgresql/host"), m_dir.filePath(QStringLiteral("no-server"))},
                                    {QStringLiteral("postgresql/name"), QStringLiteral("reportstation")}});
        const QString system = m_dir.filePath(QStringLiteral("system.ini"));
        qputenv("REPORTSTATION_SYSTEM_CONFIG", QFile::encodeName(system));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        const QStringList copy{QStringLiteral("--db"), archive, QStringLiteral("copy"), QStringLiteral("--to"),
                               QStringLiteral("postgresql")};
        Run run = admin(owner, copy);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral("设置中的密钥不是它的密钥")) && run.err.contains(owner) &&
                     run.err.contains(QStringLiteral("[database]")),
                 qPrintable(run.err));
        StoreSettings::writeValues(system, {{QStringLiteral("database/path"), archive},
                                            {QStringLiteral("database/password"), QStringLiteral("FILE-KEY")}});
        run = admin(owner, copy);
        qunsetenv("REPORTSTATION_SYSTEM_CONFIG");
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(run.status, 1);
        QVERIFY2(!run.err.contains(QStringLiteral("密钥")) && !run.err.contains(QStringLiteral("密码不正确")) &&
                     run.err.contains(QStringLiteral("数据库服务器")),
                 qPrintable(run.err));
    }

    // The fingerprint tells the key it was made from and no other, and a fingerprint of a form unknown matches none.
    void fingerprints() {
        const QString key = newArchiveKey();
        const QString fp = keyFingerprint(key);
        QVERIFY(fingerprintMatches(fp, key));
        QVERIFY(!fingerprintMatches(fp, key + u'x'));
        QVERIFY(!fp.contains(key));
        QVERIFY(keyFingerprint(key) != fp); // salted
        QVERIFY(!fingerprintMatches(QStringLiteral("md5$1$00$00"), key));
    }
};

QTEST_MAIN(TestAdminKeys)
#include "tst_admin_keys.moc"
