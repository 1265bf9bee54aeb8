// Backups: the admin tool's backup and restore, and the daily backup the program keeps beside the database.

#include "audit/audit_log.h"
#include "backup/file_backup.h"
#include "reliability_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <sys/stat.h>

using namespace rs;
using namespace rs::testing;

namespace {

// Everything a database holds, table by table, with the id counters, the triggers and the header version. A restore
// adds one event to the restored trail (which names the trail it replaced): restoredAs leaves that event and its id
// counter out, so that what came from the backup compares.
QStringList dump(const QString& path, bool restoredAs = false) {
    // Opens the copy with the default password, so a file under another password throws here
    // instead of producing a dump.
    auto db = openPlain(path);
    QStringList lines;
    QStringList tables;
    {
        // Sorting by type and then name gives a stable order, so two files with the same tables,
        // indexes and triggers produce identical lines whatever order they were created in.
        // sqlite_master also lists sqlite_sequence as a table, which is how the id counters get
        // into the dump.
        auto c = db->select(QStringLiteral("select type, name, sql from sqlite_master order by type, name"));
        while (c->next()) {
            lines << c->value(0).value_or(QString()) + u' ' + c->value(1).value_or(QString()) + u' ' +
                         c->value(2).value_or(QString());
            // Only tables have rows to dump; indexes and triggers are compared by their SQL text
            // alone.
            if (c->value(0) == QStringLiteral("table"))
                tables << c->value(1).value_or(QString());
        }
    }
    for (const QString& table : tables) {
        // The name is quoted because the table names are Chinese. Ordering by the first column
        // makes the row order depend on the data, not on where the rows sit in the file.
        auto c = db->select(QStringLiteral("select * from \"%1\" order by 1").arg(table));
        while (c->next()) {
            QStringList row;
            for (int i = 0; i < c->columnCount(); ++i)
                row << c->value(i).value_or(QStringLiteral("<null>"));
            // In a restored file this drops the restore-backup audit row and the 审计日志 row of
            // sqlite_sequence, whose counter that row moved on by one. Everything else must then
            // match the backup's source line for line.
            if (restoredAs &&
                ((table == QStringLiteral("审计日志") && row.contains(QStringLiteral("restore-backup"))) ||
                 (table == QStringLiteral("sqlite_sequence") && row.value(0) == QStringLiteral("审计日志"))))
                continue;
            // Joined with the unit separator so that a value containing a comma or space cannot
            // make two different rows produce the same line.
            lines << table + u':' + row.join(u'\x1f');
        }
    }
    // The header's user_version is not a table, so it is added by hand; fullDatabase sets it to 7
    // so that a copy that lost the header would differ from the default.
    lines << QStringLiteral("user_version %1").arg(db->scalar(QStringLiteral("PRAGMA user_version")));
    return lines;
}

// Builds a case database with the given number of cases and then removes two, so 60 becomes 58
// stored cases whose largest id was 60.
QString fullDatabase(const QString& path, int cases = 60) {
    createCaseDatabase(path);
    auto db = openPlain(path);
    // One transaction for the whole batch, so the cases are added in a single commit.
    store::Transaction tx(*db);
    for (int i = 0; i < cases; ++i)
        addCase(*db, QStringLiteral("病人%1").arg(i), QStringLiteral("BR"), QStringLiteral("MR"), QString(500, u'像'));
    tx.commit();
    // Gaps in the ids: the counter must come along, or a restored database would give out old ids again.
    db->execute(QStringLiteral("delete from X光病例 where id in (3, %1)").arg(cases));
    // A users row, so the backup is also checked to carry the users table and not just cases.
    db->insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
               {QStringLiteral("管理员"), QStringLiteral("0123456789abcdef")});
    db->execute(QStringLiteral("PRAGMA user_version=7"));
    return path;
}

} // namespace

class TestBackup : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of an empty settings file, so the admin children run on the defaults rather than this
    // machine's settings.
    QString m_none;

    // Runs the admin tool on one database with a two-minute timeout, for the large copies. Passing
    // a settings file points the child at it; otherwise the empty one is used.
    Run admin(const QString& database, const QStringList& command, const QString& settings = {}) {
        return runProgram(QStringLiteral(ADMIN), QStringList{QStringLiteral("--db"), database} + command,
                          childEnvironment(settings.isEmpty() ? m_none : settings), {}, 120000);
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { m_none = emptySettingsFile(); }

    // The backup must be byte-for-byte the same database in content, readable only with the same
    // password, and carry the id counter and the case count.
    void backupIsAWholeEncryptedCopy() {
        const QString database = fullDatabase(path(QStringLiteral("a.iou")));
        const QString target = path(QStringLiteral("a-backup.iou"));
        const Run r = admin(database, {QStringLiteral("backup"), target});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // 60 cases added minus ids 3 and 60 deleted leaves 58.
        QVERIFY(r.out.contains(QStringLiteral("58 个病例")));
        QCOMPARE(dump(target), dump(database));
        QCOMPARE(integrityOf(target), QStringLiteral("ok"));
        // The same password and no other.
        QVERIFY(integrityOf(target, QStringLiteral("not-the-password")).startsWith(QStringLiteral("cannot open")));
        // The id counter and the case count come along: the next case gets the next id, and is counted.
        auto copy = openPlain(target);
        // The largest id ever given was 60, so a copy that kept the counter hands out 61. A copy
        // that lost it would reuse 60.
        QCOMPARE(addCase(*copy, QStringLiteral("新"), QStringLiteral("X")), 61);
        // 58 existing cases plus the one just added.
        QCOMPARE(copy->scalar(QStringLiteral("select 数量 from 病例统计")), 59);

        // An existing file is kept unless --force; the database itself is never a target.
        const QByteArray before = fileDigest(target);
        // The target now exists, so without --force this run must fail and leave the earlier
        // backup's bytes as they were.
        const Run again = admin(database, {QStringLiteral("backup"), target});
        QVERIFY(again.status != 0);
        QVERIFY2(again.err.contains(QStringLiteral("已经存在")), qPrintable(again.err));
        QCOMPARE(fileDigest(target), before);
        QCOMPARE(admin(database, {QStringLiteral("backup"), target, QStringLiteral("--force")}).status, 0);
        QCOMPARE(dump(target), dump(database));
        // Even with --force, naming the database as its own target must fail, and the database
        // must still pass its integrity check.
        QVERIFY(admin(database, {QStringLiteral("backup"), database, QStringLiteral("--force")}).status != 0);
        QCOMPARE(integrityOf(database), QStringLiteral("ok"));

        // Nowhere to write: a clear message and nothing left behind.
        const Run nowhere = admin(database, {QStringLiteral("backup"), path(QStringLiteral("no/such/folder/b.iou"))});
        QVERIFY(nowhere.status != 0);
        QVERIFY2(nowhere.err.contains(QStringLiteral("备份没有完成：目标文件夹不存在或不可写")),
                 qPrintable(nowhere.err));
        QVERIFY(!(nowhere.err + nowhere.out).contains(defaultPassword()));
    }

    // 400 cases make a file big enough that a tmpfs of half its size fills during the copy. The
    // test is skipped where mounting is refused.
    void backupOntoAFullDiskLeavesNothing() {
        const QString database = fullDatabase(path(QStringLiteral("big.iou")), 400);
        QString whyNot;
        const QString folder = path(QStringLiteral("small"));
        auto mount = TestMount::tmpfs(folder, QFileInfo(database).size() / 2, &whyNot);
        if (!mount)
            QSKIP(qPrintable(whyNot));
        const Run r = admin(database, {QStringLiteral("backup"), folder + QStringLiteral("/b.iou")});
        QVERIFY(r.status != 0);
        QVERIFY2(r.err.contains(QStringLiteral("磁盘已满")), qPrintable(r.err));
        // Hidden files are listed too, so a leftover partial or temporary copy in the full folder
        // would also fail this.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(integrityOf(database), QStringLiteral("ok"));
    }

    // Restore refuses to overwrite an existing database without --force. It refuses damaged or
    // foreign backups before touching anything, and it records the replaced audit trail in the new
    // one.
    void restoreChecksFirstAndReplacesOnlyWhenTold() {
        const QString backupSource = fullDatabase(path(QStringLiteral("r-source.iou")));
        const QString backup = path(QStringLiteral("r-backup.iou"));
        QCOMPARE(admin(backupSource, {QStringLiteral("backup"), backup}).status, 0);
        const QString database = path(QStringLiteral("r.iou"));
        createCaseDatabase(database);
        store::AuditAnchor replacedTrail;
        {
            // Gives the database a case and an audit event the backup lacks, so that any change to
            // its bytes would show in the digest.
            auto old = openPlain(database);
            addCase(*old, QStringLiteral("后来的病例"), QStringLiteral("HLDBL"));
            store::appendAudit(*old, WriteContext::atThisWorkstation(),
                               {store::audit::Print, store::schema::CaseTable, 1, std::nullopt, QStringLiteral("{}")});
            replacedTrail = store::auditAnchor(*old);
        }
        const QByteArray before = fileDigest(database);

        // The database already exists, so restore without --force must fail and leave the file
        // unchanged.
        const Run refused = admin(database, {QStringLiteral("restore"), backup});
        QVERIFY(refused.status != 0);
        QVERIFY2(refused.err.contains(QStringLiteral("--force")), qPrintable(refused.err));
        QCOMPARE(fileDigest(database), before);

        // A damaged backup and one with another password are refused before anything is touched.
        const QString cut = path(QStringLiteral("r-cut.iou"));
        // The first half of the backup's bytes, a file that is cut off partway through.
        QFile cutFile(cut);
        QVERIFY(cutFile.open(QIODevice::WriteOnly));
        cutFile.write(fileBytes(backup).left(int(QFileInfo(backup).size() / 2)));
        cutFile.close();
        const Run damaged = admin(database, {QStringLiteral("restore"), cut, QStringLiteral("--force")});
        QVERIFY(damaged.status != 0);
        QVERIFY2(damaged.err.contains(QStringLiteral("备份文件不能用来恢复")), qPrintable(damaged.err));
        QCOMPARE(fileDigest(database), before);
        const QString foreign = path(QStringLiteral("r-foreign.iou"));
        // A valid database under a different password, which restore must reject as a wrong
        // password, not as damage.
        createCaseDatabase(foreign, QStringLiteral("another-password"));
        const Run wrongKey = admin(database, {QStringLiteral("restore"), foreign, QStringLiteral("--force")});
        QVERIFY(wrongKey.status != 0);
        QVERIFY2(wrongKey.err.contains(QStringLiteral("密码不正确")), qPrintable(wrongKey.err));
        QCOMPARE(fileDigest(database), before);

        // A journal the old file left behind must not be played into the restored one.
        QFile::copy(backupSource, database + QStringLiteral("-journal"));
        const Run restored = admin(database, {QStringLiteral("restore"), backup, QStringLiteral("--force")});
        QVERIFY2(restored.status == 0, qPrintable(restored.err));
        QVERIFY(!QFile::exists(database + QStringLiteral("-journal")));
        QCOMPARE(integrityOf(database), QStringLiteral("ok"));
        // Both sides are dumped with restoredAs, so the added restore event and its counter are
        // ignored and the rest must match the backup's source.
        QCOMPARE(dump(database, true), dump(backupSource, true));

        // The restored trail goes on from the backup's, and names the trail it replaced: how long, and its head.
        store::AuditAnchor replaced;
        {
            auto old = openPlain(database);
            store::appendAudit(*old, WriteContext::atThisWorkstation(),
                               {store::audit::Print, store::schema::CaseTable, 1, std::nullopt, QStringLiteral("{}")});
            replaced = store::auditAnchor(*old);
        }
        const Run again = admin(database, {QStringLiteral("restore"), backup, QStringLiteral("--force")});
        QVERIFY2(again.status == 0, qPrintable(again.err));
        QVERIFY2(
            again.out.contains(
                QStringLiteral("被替换的数据库的审计记录：%1 条，链头哈希 %2").arg(replaced.rows).arg(replaced.head)),
            qPrintable(again.out));
        {
            auto db = openPlain(database);
            const std::vector<store::AuditRow> trail = store::auditRows(*db, {});
            // The newest event of the restored trail is the restore itself, and its after-value
            // carries the head of the trail it replaced. The chain check then confirms the trail
            // links up across that event.
            QCOMPARE(trail.back().action, store::audit::RestoreBackup);
            QVERIFY(trail.back().after->contains(replaced.head));
            QVERIFY(store::verifyAuditChain(*db).intact);
        }

        // Into a place with no database yet, no --force is needed.
        const QString fresh = path(QStringLiteral("r-fresh.iou"));
        // With no file at the target yet, restore proceeds without --force.
        QCOMPARE(admin(fresh, {QStringLiteral("restore"), backup}).status, 0);
        QCOMPARE(dump(fresh, true), dump(backupSource, true));
        // No temporary files from any of the restores above may remain in the test folder.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("*.restore-*"), QStringLiteral("*.partial-*")}),
                 QStringList());
    }

    // Rotation keeps only the newest backupKeep daily copies. It removes partial copies and leaves
    // files that only look similar.
    void dailyBackupsRotate() {
        QTemporaryDir dir;
        store::StoreSettings settings;
        settings.databasePath = fullDatabase(dir.filePath(QStringLiteral("ct.iou")));
        settings.password = defaultPassword();
        // With 3 kept, the four older copies plus today's leave 12-09, 12-10 and 12-12. 12-01 and
        // 12-05 are removed.
        settings.backupKeep = 3;
        // Older backups, and a copy a stopped backup left.
        for (const char* date : {"2026-12-01", "2026-12-05", "2026-12-09", "2026-12-10"})
            QVERIFY(QFile::copy(
                settings.databasePath,
                store::dailyBackupPath(settings.databasePath, QDate::fromString(QLatin1String(date), Qt::ISODate))));
        const QString stale =
            store::dailyBackupPath(settings.databasePath, QDate(2026, 12, 11)) + QStringLiteral(".partial-99999");
        QFile(stale).open(QIODevice::WriteOnly);
        // Starts with the database's name but carries no date, so rotation must not take it for a
        // daily backup.
        const QString unrelated = dir.filePath(QStringLiteral("ct.iou.notes.bak"));
        QFile(unrelated).open(QIODevice::WriteOnly);

        const QDate today(2026, 12, 12);
        const auto made = store::runDailyBackup(settings, today);
        QCOMPARE(int(made.result), int(store::DailyBackupOutcome::Result::Made));
        QCOMPARE(made.file, store::dailyBackupPath(settings.databasePath, today));
        QCOMPARE(dump(made.file), dump(settings.databasePath));
        QStringList kept;
        for (const QString& f : store::dailyBackups(settings.databasePath))
            kept << QFileInfo(f).fileName();
        QCOMPARE(kept, (QStringList{"ct.iou.2026-12-09.bak", "ct.iou.2026-12-10.bak", "ct.iou.2026-12-12.bak"}));
        QVERIFY(!QFile::exists(stale));
        QVERIFY(QFile::exists(unrelated));

        // Once a day: a second start the same day copies nothing.
        const QByteArray first = fileDigest(made.file);
        // A change after today's backup must not trigger a second copy the same day, so the file's
        // digest stays the same.
        addCase(*openPlain(settings.databasePath), QStringLiteral("下午的病例"), QStringLiteral("XWDBL"));
        QCOMPARE(int(store::runDailyBackup(settings, today).result),
                 int(store::DailyBackupOutcome::Result::AlreadyMade));
        QCOMPARE(fileDigest(made.file), first);

        // A keep count of zero turns daily backups off: the outcome is Off and no file is made for
        // the next day.
        settings.backupKeep = 0;
        QCOMPARE(int(store::runDailyBackup(settings, today.addDays(1)).result),
                 int(store::DailyBackupOutcome::Result::Off));
        QVERIFY(!QFile::exists(store::dailyBackupPath(settings.databasePath, today.addDays(1))));
    }

    // Start-up does not wait for the backup; the program's writes go on while it copies; stopping is prompt
    // and leaves nothing half made.
    void dailyBackupRunsBesideTheProgram() {
        QTemporaryDir dir;
        store::StoreSettings settings;
        // 1500 cases, so the copy takes long enough for a store to happen while it runs.
        settings.databasePath = fullDatabase(dir.filePath(QStringLiteral("ct.iou")), 1500);
        settings.password = defaultPassword();
        // Configures and opens the shared connection the program uses, so addCase below writes the
        // way the program would.
        store::configureDatabase(settings);
        store::DbConnection& db = store::OpenDatabase();
        const QDate today(2026, 12, 12);

        store::DailyBackup backup;
        QElapsedTimer clock;
        clock.start();
        // Atomic so the flag can be set safely by whichever thread runs the outcome callback.
        std::atomic<bool> done{false};
        backup.start(settings, today, [&](const store::DailyBackupOutcome&) { done = true; });
        const qint64 startMs = clock.elapsed();
        // The program stores a case while the copy runs: it waits for the copy's snapshot, then succeeds.
        const qint64 id = addCase(db, QStringLiteral("备份时存的病例"), QStringLiteral("BFSCDBL"));
        backup.wait();
        const qint64 totalMs = clock.elapsed();
        qInfo("daily backup of %lld KB: start() returned after %lld ms, the copy took %lld ms",
              QFileInfo(settings.databasePath).size() / 1024, startMs, totalMs);
        QVERIFY(done);
        // start() must return at once, within 50 ms, while the copy goes on.
        QVERIFY2(startMs < 50, "start-up waited for the backup");
        QVERIFY(totalMs > startMs);
        const QString file = store::dailyBackupPath(settings.databasePath, today);
        QCOMPARE(integrityOf(file), QStringLiteral("ok"));
        // The case stored during the copy is in the database afterwards, so the write was not lost
        // to the backup.
        QCOMPARE(caseRow(db, id).value(0), QStringLiteral("备份时存的病例"));

        // Stopped at once: no partial copy stays, the database is sound.
        QFile::remove(file);
        store::DailyBackup stopped;
        std::atomic<int> result{-1};
        stopped.start(settings, today.addDays(1), [&](const store::DailyBackupOutcome& o) { result = int(o.result); });
        // Gives the copy a moment to begin before stopping it. Either outcome is accepted, since a
        // copy can finish within that time.
        QThread::msleep(20);
        stopped.stop();
        QVERIFY(result == int(store::DailyBackupOutcome::Result::Stopped) ||
                result == int(store::DailyBackupOutcome::Result::Made));
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.partial-*")}), QStringList());
        // The shared connection is closed before integrityOf opens the file on its own connection.
        store::closeDatabase();
        QCOMPARE(integrityOf(settings.databasePath), QStringLiteral("ok"));
    }

    // The real program makes today's backup in the background and rotates the old ones.
    void theProgramKeepsDailyBackups() {
        QTemporaryDir dir;
        const QString database = fullDatabase(dir.filePath(QStringLiteral("ct.iou")));
        const QString settings = dir.filePath(QStringLiteral("reportstation.ini"));
        const Run keep = admin(database, {QStringLiteral("backup-keep"), QStringLiteral("2")}, settings);
        QVERIFY2(keep.status == 0, qPrintable(keep.err));
        QCOMPARE(QFileInfo(settings).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        // Two old copies. With keep 2 and today's copy added, 2020-01-01 must go and 2020-01-02
        // stay.
        for (const char* date : {"2020-01-01", "2020-01-02"})
            QVERIFY(QFile::copy(database,
                                store::dailyBackupPath(database, QDate::fromString(QLatin1String(date), Qt::ISODate))));

        QProcess program;
        QProcessEnvironment env = childEnvironment(settings);
        env.insert(QStringLiteral("REPORTSTATION_DB"), database);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PROGRAM), {});
        QVERIFY(program.waitForStarted());
        const QString today = store::dailyBackupPath(database, QDate::currentDate());
        const QStringList kept{store::dailyBackupPath(database, QDate(2020, 1, 2)), today};
        // One listing for the whole condition: today's copy appears before the oldest one goes.
        QVERIFY(QTest::qWaitFor([&] { return store::dailyBackups(database) == kept; }, 30000));
        ::kill(pid_t(program.processId()), SIGTERM);
        program.waitForFinished();
        QCOMPARE(store::dailyBackups(database), kept);
        QCOMPARE(dump(today), dump(database));
    }

    // backup-keep narrows an existing world-readable settings file to 0600. It keeps the password
    // already in the file and never prints it.
    void backupKeepSettingIsPrivate() {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("reportstation.ini"));
        // An existing settings file with the password, readable by all: narrowed, and the password kept.
        {
            QFile f(settings);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[database]\npassword=Some-Other-Pass\n");
        }
        ::chmod(QFile::encodeName(settings).constData(), 0644);
        const Run r = admin(dir.filePath(QStringLiteral("ct.iou")),
                            {QStringLiteral("backup-keep"), QStringLiteral("5")}, settings);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(settings).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // Points the settings loader at this file only for the load, then unsets it so other tests
        // are not affected.
        qputenv("REPORTSTATION_CONFIG", QFile::encodeName(settings));
        const store::StoreSettings loaded = store::StoreSettings::load();
        qunsetenv("REPORTSTATION_CONFIG");
        QCOMPARE(loaded.backupKeep, 5);
        QCOMPARE(loaded.password, QStringLiteral("Some-Other-Pass"));
        QVERIFY(!(r.out + r.err).contains(QStringLiteral("Some-Other-Pass")));
        // A negative keep count must be rejected.
        QVERIFY(admin(dir.filePath(QStringLiteral("ct.iou")), {QStringLiteral("backup-keep"), QStringLiteral("-1")},
                      settings)
                    .status != 0);
    }
};

// The tests need no window system, so the test runs with a core application.
QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
