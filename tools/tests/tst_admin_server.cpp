// The admin tool on a PostgreSQL database, run as an administrator runs it: the real program, pointed at the
// server by a settings file.
#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "cases/draft_records.h"
#include "schema/schema.h"
#include "schema_versions.h"
#include "search/case_search.h"
#include "search/search_tables.h"
#include "store/database.h"
#include "test_database.h"
#include "users/password_digest.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace rs;
using rs::testing::TestDatabase;

// Test class run by QTest: each private slot is one test, each builds its own database from a
// fresh temporary directory, and the static helpers around them start the admin program and
// inspect the server.
class TestAdminServer : public QObject {
    Q_OBJECT

    struct Run {
        // The admin program's exit code; the tests below expect 0 for success, 1 for a refused
        // command and 2 for a mistake in the command line, such as an empty role name or a
        // malformed anchor.
        int status;
        // Standard output of the run, decoded as UTF-8 because the program's messages are Chinese.
        QString out;
        // Standard error of the run, decoded the same way; refusals are looked for here.
        QString err;
    };

    // The settings file of a workstation on database's schema.
    static QString settingsFile(const QTemporaryDir& dir, const TestDatabase& database) {
        // The file lives in the temporary directory, so it is removed together with the directory
        // when the test ends.
        const QString file = dir.filePath(QStringLiteral("reportstation.ini"));
        // QSettings writes its values to disk when it is destroyed, which happens as this function
        // returns, so the file is complete before the caller hands it to the program.
        QSettings ini(file, QSettings::IniFormat);
        // Every key below is copied from the test database's own server settings, so the program
        // connects with the owner's login and schema.
        const store::PgSettings& s = database.server();
        // The engine key set here chooses the server; the postgresql keys that follow map one for
        // one onto the fields of the server settings.
        ini.setValue(QStringLiteral("database/engine"), QStringLiteral("postgresql"));
        ini.setValue(QStringLiteral("postgresql/host"), s.host);
        ini.setValue(QStringLiteral("postgresql/port"), s.port);
        ini.setValue(QStringLiteral("postgresql/name"), s.database);
        ini.setValue(QStringLiteral("postgresql/user"), s.user);
        ini.setValue(QStringLiteral("postgresql/password"), s.password);
        ini.setValue(QStringLiteral("postgresql/schema"), s.schema);
        return file;
    }

    // A settings file of its own for the login of server.
    static QString settingsFile(const QTemporaryDir& dir, const store::PgSettings& server, const QString& name) {
        // Same keys as the overload above, but for any login and under a chosen file name, so a
        // second login, such as the workstation's, can have its own file beside the owner's in the
        // same directory.
        const QString file = dir.filePath(name);
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("database/engine"), QStringLiteral("postgresql"));
        ini.setValue(QStringLiteral("postgresql/host"), server.host);
        ini.setValue(QStringLiteral("postgresql/port"), server.port);
        ini.setValue(QStringLiteral("postgresql/name"), server.database);
        ini.setValue(QStringLiteral("postgresql/user"), server.user);
        ini.setValue(QStringLiteral("postgresql/password"), server.password);
        ini.setValue(QStringLiteral("postgresql/schema"), server.schema);
        return file;
    }

    // Runs the admin binary as a separate process and collects what it printed; the settings file
    // reaches it only through the environment variable set below.
    static Run admin(const QString& settings, const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        // Starts from the test's own environment so everything else the program needs, such as the
        // path, is inherited unchanged.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REPORTSTATION_CONFIG"), settings);
        p.setProcessEnvironment(env);
        // ADMIN_BINARY is supplied at build time as the path of the program under test.
        p.start(QStringLiteral(ADMIN_BINARY), args);
        // Input stands in for what an administrator types at a prompt, such as a password followed
        // by a newline.
        p.write(input);
        // Closing standard input means a command that reads more than it was given sees end of
        // file rather than waiting for the timeout.
        p.closeWriteChannel();
        // Waits at most 120000 ms, two minutes, for the program to end; a dump or restore on the
        // server can take a while.
        p.waitForFinished(120000);
        // Exit code and both output streams are read only after the process has finished, so
        // nothing it printed is lost.
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // The cluster's superuser, from the password file of the test server's settings (it makes roles).
    static store::PgSettings superuser() {
        // Host, port and database come from the test server; only the user and password are
        // replaced below.
        store::PgSettings s = rs::testing::testServer();
        const QSettings state(qEnvironmentVariable("RS_TEST_PG_CONFIG"), QSettings::IniFormat);
        // RS_TEST_PG_CONFIG names an ini file whose cluster/pgpass key gives the path of the
        // cluster's password file.
        QFile pgpass(state.value(QStringLiteral("cluster/pgpass")).toString());
        if (!pgpass.open(QIODevice::ReadOnly))
            qFatal("the test server has no password file");
        // The superuser's name is fixed; only its password has to be looked up.
        s.user = QStringLiteral("postgres");
        // Password file lines are host:port:database:user:password; the prefix searched for is 15
        // characters long, so mid(15) is exactly the password. If several lines match, the last
        // one wins; if none match, the password stays the test server's.
        for (const QByteArray& line : pgpass.readAll().split('\n'))
            if (line.startsWith("*:*:*:postgres:"))
                s.password = QString::fromUtf8(line.mid(15));
        return s;
    }

    // One row of a table, every column, as text.
    static QStringList rowOf(store::DbConnection& db, const QString& table, qint64 id) {
        // The table name is spliced into the text because it is an identifier, while the id is
        // bound as a value.
        auto c = db.select(QStringLiteral("select * from %1 where id=?").arg(table), {id});
        QStringList values;
        // Only the first row is read, and an id that matches nothing yields an empty list, which
        // then compares unequal to any real row.
        if (c->next())
            for (int i = 0; i < c->columnCount(); ++i)
                values << c->value(i).value_or(QStringLiteral("<null>"));
        return values;
    }

    // Runs the statement of pattern with name put in by the server's format() (%I quotes it).
    static void runQuoted(store::DbConnection& db, const QString& pattern, const QString& name) {
        QString sql;
        {
            // The name is cast to text so format() receives a string whatever type the driver
            // binds it as.
            auto c = db.select(QStringLiteral("select format(?, ?::text)"), {pattern, name});
            if (c->next())
                sql = c->value(0).value_or(QString());
        }
        // The cursor was destroyed at the end of its own block, so the select is finished before
        // the built statement runs on the same connection.
        db.execute(sql);
    }

    // Asks the server whether role holds a given right on table; to_regclass resolves the table
    // name in the connection's search path.
    static bool hasRight(store::DbConnection& db, const QString& role, const QString& table, const char* right) {
        // The boolean is cast to int so the scalar can be compared with 1.
        return db.scalar(QStringLiteral("select has_table_privilege(?, to_regclass(?), ?)::int"),
                         {role, table, QString::fromLatin1(right)}) == 1;
    }

private slots:
    // Takes one server database through init, user and login-mode commands, check, print and the
    // backup-keep refusal, then damages a count, and finally checks that no run ever printed the
    // password.
    void commandsWorkOnTheServer() {
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        const QString password = database.server().password;

        const Run init = admin(settings, {QStringLiteral("init")});
        QCOMPARE(init.status, 0);
        // The init output has to name the server it acted on, in the same wording describe()
        // gives.
        QVERIFY(init.out.contains(database.server().describe()));
        auto db = database.connect();
        // No table is missing, so init created the whole schema.
        QVERIFY(store::missingTables(*db).isEmpty());
        const Run again = admin(settings, {QStringLiteral("init")});
        // A second init over existing tables exits with 1 and leaves the tables as they are.
        QCOMPARE(again.status, 1);
        QVERIFY(again.err.contains(QStringLiteral("不会覆盖")));

        // The new user's password is sent on standard input with a trailing newline, the way it
        // would be typed at the prompt.
        QCOMPARE(admin(settings, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("管理员")}, "秘密1\n")
                     .status,
                 0);
        QCOMPARE(
            admin(settings, {QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("管理员")}, "秘密2\n")
                .status,
            0);
        // Exactly one row holds the digest of the second password, so passwd replaced the first
        // password and did not add a second user.
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from 注册用户 where 用户名='管理员' and 密码=?"),
                            {users::PasswordDigest(QStringLiteral("秘密2"))}),
                 1);
        QCOMPARE(admin(settings, {QStringLiteral("login-mode"), QStringLiteral("direct")}).status, 0);
        // login-mode direct is recorded as one row carrying the direct-entry marker.
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                            {QString::fromLatin1(store::DirectEntryMarker)}),
                 1);

        // A case is inserted through the test's own connection, so check must report exactly one
        // case.
        db->insert(store::schema::CaseTable, {QStringLiteral("姓名"), QStringLiteral("部位")},
                   {QStringLiteral("张三"), QStringLiteral("胸部")});
        const Run check = admin(settings, {QStringLiteral("check")});
        QCOMPARE(check.status, 0);
        QVERIFY(check.out.contains(QStringLiteral("1 个病例")));
        const QString pdf = dir.filePath(QStringLiteral("1.pdf"));
        // print renders case 1 on A4 paper into a PDF in the temporary directory; only that the
        // file is non-empty is checked.
        QCOMPARE(admin(settings, {QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("1"),
                                  QStringLiteral("--paper"), QStringLiteral("a4"), QStringLiteral("--out"), pdf})
                     .status,
                 0);
        QVERIFY(QFileInfo(pdf).size() > 0);

        // The program makes no daily backups of a server database: the administrator schedules backup.
        const Run keep = admin(settings, {QStringLiteral("backup-keep"), QStringLiteral("3")});
        QCOMPARE(keep.status, 1);
        QVERIFY2(keep.err.contains(QStringLiteral("reportstation-admin backup")), qPrintable(keep.err));

        // A damaged case count is found.
        db->execute(QStringLiteral("update 病例统计 set 数量 = 7"));
        // The stored count was set to 7 while one case exists, so check has to find the mismatch
        // and exit with 1.
        const Run broken = admin(settings, {QStringLiteral("check")});
        QCOMPARE(broken.status, 1);
        QVERIFY(broken.err.contains(QStringLiteral("病例数")));

        // Every run, refusals included, is checked for the password in both of its streams.
        for (const Run& run : {init, again, check, keep, broken})
            QVERIFY(!run.out.contains(password) && !run.err.contains(password));
    }

    // Two ways of failing to connect must each give the program's user message for that failure,
    // not a raw server error.
    void aServerThatIsDownOrRefusesIsSaidSo() {
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        // The temporary QSettings is destroyed at the end of the statement, so the wrong password
        // is on disk before the next run starts.
        QSettings(settings, QSettings::IniFormat)
            .setValue(QStringLiteral("postgresql/password"), QStringLiteral("错的"));
        const Run refused = admin(settings, {QStringLiteral("check")});
        QCOMPARE(refused.status, 1);
        // The expected text is taken from DbError itself for the PasswordWrong kind with no
        // detail, so the test follows the program's wording rather than repeating it.
        QVERIFY2(refused.err.contains(store::DbError(store::DbErrorKind::PasswordWrong, {}).userMessage()),
                 qPrintable(refused.err));
        // A host that is an absolute path makes libpq look for a Unix socket in that directory;
        // nothing listens there, so the server counts as unreachable.
        QSettings(settings, QSettings::IniFormat).setValue(QStringLiteral("postgresql/host"), dir.filePath("nobody"));
        const Run down = admin(settings, {QStringLiteral("check")});
        QCOMPARE(down.status, 1);
        QVERIFY2(down.err.contains(store::DbError(store::DbErrorKind::ServerUnreachable, {}).userMessage()),
                 qPrintable(down.err));
    }

    // An archive made on a workstation's file moves to the server, ids and all, and the workstations go on there.
    void copyMovesTheFileToAnEmptyServerDatabase() {
        // Builds a demo archive in an encrypted file, copies it to an empty server database and
        // checks rows, search tables, numbering, the audit trail and the refusal of a second copy.
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        const QString file = dir.filePath(QStringLiteral("ct.iou"));
        // --db points the program at the file instead of the server; init --demo fills it with
        // sample cases.
        QCOMPARE(
            admin(settings, {QStringLiteral("--db"), file, QStringLiteral("init"), QStringLiteral("--demo")}).status,
            0);
        qint64 cases = 0;
        QStringList names;
        store::AuditAnchor fileTrail;
        QHash<QString, qint64> searchRows;
        {
            // The file is opened directly, outside the program, with the default store password;
            // the block closes it before the copy runs.
            store::SqlCipherConnection db(file, store::StoreSettings::defaultPassword());
            // Deleting the case with the highest id leaves a gap at the end, which later shows
            // that the copy keeps the sequence and the deleted case's trail.
            cases::deleteCaseRow(db, rs::testing::writeContext(),
                                 db.scalar(QStringLiteral("select max(id) from X光病例")));
            // The anchor is taken after the deletion, so the trail expected on the server includes
            // the delete event.
            fileTrail = store::auditAnchor(db);
            cases = db.scalar(QStringLiteral("select count(*) from X光病例"));
            // Row counts of every search table are kept so that they can be compared on the server
            // after the copy.
            for (const QString& table : store::schema::searchTables())
                searchRows[table] = db.scalar(QStringLiteral("select count(*) from %1").arg(table));
            // id, name and findings joined into one string per case, in id order, serve as a
            // fingerprint of the cases.
            auto c = db.select(QStringLiteral("select id || 姓名 || 表现 from X光病例 order by id"));
            while (c->next())
                names << *c->value(0);
        }
        // The demo data must hold cases, or every comparison below would pass on empty tables.
        QVERIFY(cases > 0);

        const Run copy = admin(settings, {QStringLiteral("--db"), file, QStringLiteral("copy"), QStringLiteral("--to"),
                                          QStringLiteral("postgresql")});
        QVERIFY2(copy.status == 0, qPrintable(copy.err));
        // The copy output reports the row count per table, here the cases table with the number
        // counted in the file.
        QVERIFY(copy.out.contains(QStringLiteral("%1：%2 行").arg(store::schema::CaseTable).arg(cases)));
        auto db = database.connect();
        QStringList copied;
        auto c = db->select(QStringLiteral("select id || 姓名 || 表现 from X光病例 order by id"));
        while (c->next())
            copied << *c->value(0);
        // Same ids, same text, same order: the copy did not renumber the cases.
        QCOMPARE(copied, names);
        // The search tables come along as they are, and the search on the server answers as the scan does.
        for (const QString& table : store::schema::searchTables())
            QCOMPARE(db->scalar(QStringLiteral("select count(*) from %1").arg(table)), searchRows.value(table));
        search::CaseQuery query;
        query.words = QStringLiteral("未见");
        QVERIFY(!search::findCases(*db, query).empty());
        // The indexed search and the full scan return the same ids on the copied data, so the
        // search tables arrived usable.
        QCOMPARE(search::findCases(*db, query), search::scanCases(*db, query));
        // The demo cases are numbered from 1 and the highest was deleted, so that id was cases+1
        // and the next id is cases+2; for example, with 10 demo cases, deleting id 10 leaves 9,
        // and the next id is 11.
        QCOMPARE(db->nextId(store::schema::CaseTable), std::optional<qint64>(cases + 2)); // the deleted id stays used
        QCOMPARE(admin(settings, {QStringLiteral("check")}).status, 0);
        // The trail came along: the file's rows, then the copy's own event, one unbroken chain that still holds
        // the deleted case, which can be put back on the server.
        const Run verified = admin(settings, {QStringLiteral("audit"), QStringLiteral("verify"),
                                              QStringLiteral("--expect"), fileTrail.text()});
        QVERIFY2(verified.status == 0, qPrintable(verified.err));
        // One more row than the file's trail: the event written by the copy itself.
        QVERIFY2(verified.out.contains(QStringLiteral("审计记录完好：%1 条").arg(fileTrail.rows + 1)),
                 qPrintable(verified.out));
        // The last audit row is that copy event.
        QCOMPARE(store::auditRows(*db, {}).back().action, store::audit::Copy);
        // cases+1 is the id deleted in the file; restoring it on the server works only because the
        // trail and the row's history came along.
        QCOMPARE(admin(settings, {QStringLiteral("case"), QStringLiteral("restore"), QString::number(cases + 1),
                                  QStringLiteral("--reason"), QStringLiteral("复制后找回")})
                     .status,
                 0);
        // The restored case is counted again.
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from X光病例")), cases + 1);

        const Run twice = admin(settings, {QStringLiteral("--db"), file, QStringLiteral("copy"), QStringLiteral("--to"),
                                           QStringLiteral("postgresql")});
        // A second copy onto a server database that already holds tables is refused and adds no
        // rows.
        QCOMPARE(twice.status, 1);
        QVERIFY(twice.err.contains(QStringLiteral("不会覆盖")));
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from X光病例")), cases + 1);
    }
    // A backup of the server database is one pg_dump file, its owner's alone, that restores the archive as it was
    // into a database without the program's tables, and only there.
    void backupAndRestoreOnTheServer() {
        // Backs up a server database holding awkward text, a gap in the ids and a draft, checks
        // the file's mode and the refusals, then restores into a dropped schema and compares
        // everything.
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        QCOMPARE(admin(settings, {QStringLiteral("init"), QStringLiteral("--demo")}).status, 0);
        auto db = database.connect();
        // Newline, tab, single and double quotes, a backslash and dollar quotes are all characters
        // that break text put naively into SQL or into a dump.
        const QString awkward = QStringLiteral("第一行\n第二行\t'单引号' \"双引号\" \\反斜杠 $$");
        // The diagnosis is left as an empty QString, and the returned id is kept to find the row
        // again.
        const qint64 kept = db->insert(store::schema::CaseTable,
                                       {QStringLiteral("姓名"), QStringLiteral("表现"), QStringLiteral("诊断")},
                                       {QStringLiteral("李四"), awkward, QString()});
        // Removing the lowest id means the restore has to reproduce a gap at the start of the
        // numbering.
        db->execute(QStringLiteral("delete from X光病例 where id = (select min(id) from X光病例)"));
        const qint64 cases = db->scalar(QStringLiteral("select count(*) from X光病例"));
        // The whole row is recalled now, to be compared column by column after the restore.
        const QStringList recalled = rowOf(*db, store::schema::CaseTable, kept);
        // The next id before the backup; the restored database has to hand out the same one.
        const auto nextId = db->nextId(store::schema::CaseTable);
        QVERIFY(cases > 1 && recalled.contains(awkward));
        Report draft;
        draft.name = QStringLiteral("王五");
        draft.findings = awkward;
        // A fixed UTC time lets the saved time of the draft be compared exactly after the restore.
        const QDateTime savedAt(QDate(2026, 12, 12), QTime(8, 30), Qt::UTC);
        cases::saveDraft(*db, QStringLiteral("工作站一"), QStringLiteral("管理员"), draft, QStringLiteral("CT模板"),
                         savedAt);

        // The backup directory holds nothing else, so the file listing below reveals any stray or
        // temporary file the program leaves behind.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("backups")));
        const QString backups = dir.filePath(QStringLiteral("backups"));
        const QString target = backups + QStringLiteral("/archive.dump");
        // With umask 0 any file is created with exactly the mode the program requests, so the 0600
        // check below shows that the program sets the mode itself; the old mask is put back
        // straight after the run.
        const mode_t mask = ::umask(0); // whatever the administrator's umask, the patients' data stay private
        const Run backup = admin(settings, {QStringLiteral("backup"), target});
        ::umask(mask);
        QVERIFY2(backup.status == 0, qPrintable(backup.err));
        // The backup output names the target and the number of cases it holds.
        QVERIFY2(backup.out.contains(QStringLiteral("已备份到：%1（%2 个病例").arg(target).arg(cases)),
                 qPrintable(backup.out));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QVERIFY(st.st_size > 0);
        // Only the dump is in the directory, hidden files included.
        QCOMPARE(QDir(backups).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("archive.dump")});

        const Run again = admin(settings, {QStringLiteral("backup"), target});
        // An existing target is not overwritten without --force.
        QCOMPARE(again.status, 1);
        QVERIFY(again.err.contains(QStringLiteral("不会覆盖")));
        // With --force the same target is written again.
        QCOMPARE(admin(settings, {QStringLiteral("backup"), target, QStringLiteral("--force")}).status, 0);

        // The database still holds the archive: restore does not touch it, with --force neither.
        db->execute(QStringLiteral("update X光病例 set 诊断='之后的改动' where id=?"), {kept});
        // Restore onto a database that already has the program's tables is refused.
        const Run onto = admin(settings, {QStringLiteral("restore"), target});
        QCOMPARE(onto.status, 1);
        QVERIFY2(onto.err.contains(QStringLiteral("已经有本系统的数据表")), qPrintable(onto.err));
        // --force does not change that refusal.
        QCOMPARE(admin(settings, {QStringLiteral("restore"), target, QStringLiteral("--force")}).status, 1);
        // The change made after the backup is still in the row, so the refused restores touched
        // nothing.
        QCOMPARE(rowOf(*db, store::schema::CaseTable, kept).value(14), QStringLiteral("之后的改动"));

        // Not a backup: refused before anything is made.
        QFile junk(dir.filePath(QStringLiteral("junk.dump")));
        // The junk file starts with the same letters as a pg_dump custom-format file, so its
        // refusal has to rest on more than those first letters.
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("PGDMP but not really");
        junk.close();
        // The schema is dropped so a restore would have somewhere to go.
        db->execute(QStringLiteral("drop schema %1 cascade").arg(database.server().schema));
        const Run bad = admin(settings, {QStringLiteral("restore"), junk.fileName()});
        QCOMPARE(bad.status, 1);
        QVERIFY2(bad.err.contains(QStringLiteral("不是 pg_dump 自定义格式")), qPrintable(bad.err));
        // After the refused restore the schema still does not exist, so nothing was created before
        // the check.
        QCOMPARE(
            db->scalar(QStringLiteral("select count(*) from pg_namespace where nspname=?"), {database.server().schema}),
            0);

        // The archive is gone: the backup brings it back as it was at the backup, numbering included.
        const Run restore = admin(settings, {QStringLiteral("restore"), target});
        // The restore into the emptied database has to succeed.
        QVERIFY2(restore.status == 0, qPrintable(restore.err));
        // The output gives the case count of the backup.
        QVERIFY(restore.out.contains(QStringLiteral("（%1 个病例").arg(cases)));
        // The restore output mentions grant, because the workstations' rights have to be given
        // again on the new tables.
        QVERIFY(restore.out.contains(QStringLiteral("grant")));
        // A new connection is opened, since the schema the old one saw was dropped and made again.
        db = database.connect();
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from X光病例")), cases);
        QCOMPARE(store::caseCount(*db), cases);
        // The awkward row comes back column for column.
        QCOMPARE(rowOf(*db, store::schema::CaseTable, kept), recalled);
        // Numbering resumes where it stood at the backup.
        QCOMPARE(db->nextId(store::schema::CaseTable), nextId);
        const auto restoredDraft = cases::readDraft(*db, QStringLiteral("工作站一"), QStringLiteral("管理员"));
        QVERIFY(restoredDraft);
        QCOMPARE(restoredDraft->report, draft);
        QCOMPARE(restoredDraft->templateTable, QStringLiteral("CT模板"));
        // The draft comes back with its report, its template table and its saved time.
        QCOMPARE(restoredDraft->savedAt, savedAt);
        QCOMPARE(admin(settings, {QStringLiteral("check")}).status, 0);
        // The restored database records its changes itself, and its trail verifies.
        const qint64 events = store::auditAnchor(*db).rows;
        db->execute(QStringLiteral("update X光病例 set 诊断='恢复之后' where id=?"), {kept});
        QCOMPARE(store::auditAnchor(*db).rows, events + 1);
        QCOMPARE(admin(settings, {QStringLiteral("audit"), QStringLiteral("verify")}).status, 0);

        const QString password = database.server().password;
        // No run of this test printed the password, in either stream.
        for (const Run& run : {backup, again, onto, bad, restore})
            QVERIFY(!run.out.contains(password) && !run.err.contains(password));

        // A login the server refuses leaves no file behind.
        QSettings(settings, QSettings::IniFormat).setValue(QStringLiteral("postgresql/password"), QStringLiteral("错"));
        // The wrong password is written into the same settings file just before this run.
        const Run refused = admin(settings, {QStringLiteral("backup"), backups + QStringLiteral("/second.dump")});
        QCOMPARE(refused.status, 1);
        // The refused login is reported in the program's own wording.
        QVERIFY2(refused.err.contains(QStringLiteral("数据库服务器拒绝了登录：密码不正确。")), qPrintable(refused.err));
        // The listing is unchanged: the refused backup left no partial file.
        QCOMPARE(QDir(backups).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("archive.dump")});
    }

    // grant gives the workstations' role what the program does and nothing else: it can neither empty, change,
    // drop nor create a table, whatever it held before.
    void grantGivesTheWorkstationRoleOnlyWhatTheProgramNeeds() {
        // Gives the workstation role too many rights, runs grant and checks that every operation
        // the program uses works while each statement outside them is refused.
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        QCOMPARE(admin(settings, {QStringLiteral("init")}).status, 0);
        // The workstation login comes from the test setup; its schema is set to this test's
        // schema.
        store::PgSettings station = rs::testing::workstationServer();
        station.schema = database.server().schema;
        const QString role = station.user;
        auto owner = database.connect();
        // Rights beyond the program's, as a careless administrator might have given them.
        owner->execute(QStringLiteral("grant truncate, trigger, references on X光病例 to %1").arg(role));
        // Extra rights granted by hand, which grant is expected to take away.
        owner->execute(QStringLiteral("grant update on X光病例_id_seq to %1").arg(role));
        owner->execute(QStringLiteral("grant usage, create on schema %1 to %2").arg(station.schema, role));
        {
            // Before grant the role cannot even count cases, whatever other rights it already
            // holds.
            store::PgConnection before(station);
            QVERIFY_THROWS_EXCEPTION(store::DbError, before.scalar(QStringLiteral("select count(*) from X光病例")));
        }

        const Run grant = admin(settings, {QStringLiteral("grant"), role});
        QVERIFY2(grant.status == 0, qPrintable(grant.err));
        // The output names the role in quotes and the schema it acted on.
        QVERIFY(grant.out.contains(QStringLiteral("“%1”").arg(role)) && grant.out.contains(station.schema));
        // Running grant a second time also succeeds.
        QCOMPARE(admin(settings, {QStringLiteral("grant"), role}).status, 0); // again: nothing changes

        // From here on each statement runs with the workstation's own login.
        store::PgConnection ws(station);
        const qint64 id = ws.insert(store::schema::CaseTable, {QStringLiteral("姓名")}, {QStringLiteral("王五")});
        QCOMPARE(ws.execute(QStringLiteral("update X光病例 set 姓名='王六' where id=?"), {id}), 1);
        // value_or(0) turns a missing id into 0, which fails the check, so this also shows that
        // reserving an id worked.
        QVERIFY(ws.reserveId(store::schema::CaseTable).value_or(0) > id);
        QVERIFY(ws.nextId(store::schema::CaseTable).has_value());
        QCOMPARE(store::caseCount(ws), 1);
        {
            // Locking a table needs a transaction block on PostgreSQL; the lock and the insert
            // into the users table commit together.
            store::Transaction tx(ws);
            ws.lockTable(store::schema::UsersTable);
            ws.insert(store::schema::UsersTable, {QStringLiteral("用户名")}, {QStringLiteral("甲")});
            tx.commit();
        }
        // Delete by id removes exactly one row.
        QCOMPARE(ws.execute(QStringLiteral("delete from X光病例 where id=?"), {id}), 1);
        ws.insert(store::schema::CaseTable, {QStringLiteral("姓名")}, {QStringLiteral("赵七")});
        // The draft of the report being written: saved (replacing the one before), read and removed.
        Report draft;
        draft.name = QStringLiteral("钱八");
        // Saving twice for the same workstation and user must replace the draft, not add one.
        for (int i = 0; i < 2; ++i)
            cases::saveDraft(ws, QStringLiteral("工作站"), {}, draft, QStringLiteral("X光模板"),
                             QDateTime::currentDateTimeUtc());
        QCOMPARE(cases::readDraft(ws, QStringLiteral("工作站"), {})->report, draft);
        // The owner sees exactly one draft row after the two saves.
        QCOMPARE(owner->scalar(QStringLiteral("select count(*) from 未存储报告")), 1);
        cases::deleteDraft(ws, QStringLiteral("工作站"), {});
        // After deletion the draft reads back empty.
        QVERIFY(!cases::readDraft(ws, QStringLiteral("工作站"), {}));

        // Dropping, emptying, altering, indexing, creating tables, triggers or schemas, and
        // resetting the sequence are all outside what the program does.
        const QStringList refused{
            QStringLiteral("drop table X光病例"),
            QStringLiteral("truncate X光病例"),
            QStringLiteral("truncate 未存储报告"),
            QStringLiteral("drop table 未存储报告"),
            QStringLiteral("create table 新表 (id integer)"),
            QStringLiteral("alter table X光病例 add column 多余 text"),
            QStringLiteral("create index 新索引 on X光病例(姓名)"),
            QStringLiteral("select setval('X光病例_id_seq', 1)"),
            QStringLiteral("create trigger 新触发器 after insert on X光病例 execute function 病例统计_计数()"),
            QStringLiteral("create schema 新的"),
        };
        // Each statement must fail, and with the NoPermission kind in particular, so a syntax
        // error or any other error would fail the test.
        for (const QString& sql : refused) {
            try {
                ws.execute(sql);
                QFAIL(qPrintable(QStringLiteral("the workstations' role may: ") + sql));
            } catch (const store::DbError& e) {
                QVERIFY2(e.kind() == store::DbErrorKind::NoPermission, e.what());
            }
        }
        // One case remains: the first inserted was deleted and one more inserted, and the users
        // insert is in another table.
        QCOMPARE(owner->scalar(QStringLiteral("select count(*) from X光病例")), 1);
        QVERIFY(!owner->tableExists(QStringLiteral("新表")));
        // The TRUNCATE granted by hand before is gone.
        QVERIFY(!hasRight(*owner, role, store::schema::CaseTable, "TRUNCATE"));
        // UPDATE on the count table is one right the role keeps.
        QVERIFY(hasRight(*owner, role, QStringLiteral("病例统计"), "UPDATE"));

        // Roles that cannot be held to these rights, and one that is not there.
        // (An empty name is a mistake in the command line: status 2.)
        const QList<std::tuple<QString, QString, int>> wrong{
            {QStringLiteral("没有这个角色"), QStringLiteral("没有名为“没有这个角色”的角色"), 1},
            {QStringLiteral("postgres"), QStringLiteral("超级用户"), 1},
            {database.server().user, QStringLiteral("就是运行 grant 的登录角色"), 1},
            {QString(), QStringLiteral("用法：grant 角色"), 2},
        };
        // Each entry gives a name, text the error must contain and the exit status: 1 for a role
        // refused by grant, 2 for an empty name.
        for (const auto& [name, message, status] : wrong) {
            const Run run = admin(settings, {QStringLiteral("grant"), name});
            QCOMPARE(run.status, status);
            QVERIFY2(run.err.contains(message), qPrintable(run.err));
        }
        // Run with a login that owns no table, grant would give nothing (the server only warns): it refuses, names
        // the login and the table, and the role it was asked to serve has no right afterwards.
        const QString notOwner = settingsFile(dir, station, QStringLiteral("workstation.ini"));
        // grant is run with the workstation's login, which owns no table, on behalf of another
        // role; it has to refuse.
        const Run byStation = admin(notOwner, {QStringLiteral("grant"), QStringLiteral("rs_other")});
        QCOMPARE(byStation.status, 1);
        // The error names the login that ran grant.
        QVERIFY2(byStation.err.contains(QStringLiteral("运行 grant 的登录角色“%1”不是数据表").arg(role)),
                 qPrintable(byStation.err));
        // No grant is reported on standard output.
        QVERIFY(!byStation.out.contains(QStringLiteral("授权")));
        // The other role gained no SELECT from the refused run.
        QVERIFY(!hasRight(*owner, QStringLiteral("rs_other"), store::schema::CaseTable, "SELECT"));

        // grant on a file database is refused, being for servers only.
        const Run onFile = admin(
            settings, {QStringLiteral("--db"), dir.filePath(QStringLiteral("ct.iou")), QStringLiteral("grant"), role});
        QCOMPARE(onFile.status, 1);
        QVERIFY(onFile.err.contains(QStringLiteral("只用于数据库服务器")));

        // A right that comes through PUBLIC is out of grant's reach: it is named, with what to run.
        owner->execute(QStringLiteral("grant create on schema %1 to public").arg(station.schema));
        // CREATE on the schema given to PUBLIC is something grant cannot take away from one role.
        const Run leftover = admin(settings, {QStringLiteral("grant"), role});
        // The right is taken back before the checks, so a failing check does not leave the schema
        // open to PUBLIC.
        owner->execute(QStringLiteral("revoke create on schema %1 from public").arg(station.schema));
        QCOMPARE(leftover.status, 1);
        // The error contains the exact revoke statement to run.
        QVERIFY2(leftover.err.contains(QStringLiteral("revoke create on schema %1 from public").arg(station.schema)),
                 qPrintable(leftover.err));
    }

    // A workstation does not upgrade the tables, which its role does not own: it says what to do and ends. The owner's
    // A server of version 8, where the workstations wrote the trail themselves: the upgrade installs the triggers
    // and the owner's functions and takes the old rights away, grant gives the new ones and says so; then a change
    // made with the workstation's login outside the program is recorded, the trail verifies, and the owner alone
    // repairs the head.
    void upgradeFromVersion8LetsTheServerWriteTheTrail() {
        // Turns a fresh database back to version 8 with version 8's rights, upgrades it, grants
        // the new rights, then checks that an outside change is audited, the anchor format is
        // enforced and only the owner can repair a moved head.
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        store::PgSettings station = rs::testing::workstationServer();
        station.schema = database.server().schema;
        const QString role = station.user;
        QCOMPARE(admin(settings, {QStringLiteral("init")}).status, 0);
        auto owner = database.connect();
        // Version 8 tables, in which the workstations wrote the trail themselves.
        rs::testing::turnBackSchema(*owner, 8);
        // One case owned by the owner, for the outside change later on.
        owner->insert(store::schema::CaseTable, {QStringLiteral("姓名")}, {QStringLiteral("张三")});
        // Version 8's rights: the workstations added to the trail and moved its head.
        owner->execute(QStringLiteral("grant usage on schema %1 to %2").arg(station.schema, role));
        // Version 8 rights: the role could write cases, insert audit rows and update the chain
        // head.
        owner->execute(QStringLiteral("grant select, insert, update, delete on X光病例 to %1").arg(role));
        owner->execute(QStringLiteral("grant select, insert on 审计日志 to %1").arg(role));
        owner->execute(QStringLiteral("grant select, update on 审计链头 to %1").arg(role));

        const Run upgrade = admin(settings, {QStringLiteral("upgrade")});
        QVERIFY2(upgrade.status == 0, qPrintable(upgrade.err));
        // The upgrade output tells the administrator to run grant for the role.
        QVERIFY2(upgrade.out.contains(QStringLiteral("reportstation-admin grant %1").arg(role)),
                 qPrintable(upgrade.out));
        // The upgrade took away insert on the trail and both read and update on the head.
        QVERIFY(!hasRight(*owner, role, store::schema::AuditTable, "INSERT"));
        QVERIFY(!hasRight(*owner, role, store::schema::AuditHeadTable, "UPDATE"));
        QVERIFY(!hasRight(*owner, role, store::schema::AuditHeadTable, "SELECT"));
        const Run grant = admin(settings, {QStringLiteral("grant"), role});
        QVERIFY2(grant.status == 0, qPrintable(grant.err));
        // The grant output says the head cannot be read or changed and names the function that
        // records events.
        QVERIFY2(grant.out.contains(QStringLiteral("“审计链头”不能读取也不能改动")) &&
                     grant.out.contains(QStringLiteral("审计_记录事件")),
                 qPrintable(grant.out));
        // The role may read the trail but still not insert into it.
        QVERIFY(hasRight(*owner, role, store::schema::AuditTable, "SELECT"));
        QVERIFY(!hasRight(*owner, role, store::schema::AuditTable, "INSERT"));

        store::PgConnection ws(station);
        // Rows in the trail before the outside change.
        const qint64 before = store::auditAnchor(*owner).rows;
        // A plain SQL update through the workstation's login, outside the program's own code.
        QCOMPARE(ws.execute(QStringLiteral("update X光病例 set 诊断='被悄悄改了' where 姓名='张三'")), 1);
        const std::vector<store::AuditRow> rows = store::auditRows(*owner, {});
        // The server's triggers added exactly one row for that update.
        QCOMPARE(qint64(rows.size()), before + 1);
        // The recorded system user is the workstation's role, and the reason marks a change made
        // outside the program.
        QCOMPARE(rows.back().systemUser, role);
        QVERIFY(rows.back().reason.startsWith(QStringLiteral("在本程序之外改动")));
        // The trail still verifies after the trigger-written row.
        const Run verify = admin(settings, {QStringLiteral("audit"), QStringLiteral("verify")});
        QVERIFY2(verify.status == 0, qPrintable(verify.err));
        const Run list = admin(settings, {QStringLiteral("audit"), QStringLiteral("list")});
        // The audit list shows the same reason.
        QVERIFY2(list.out.contains(QStringLiteral("在本程序之外改动")), qPrintable(list.out));

        // An anchor that is not COUNT:64 hexadecimal letters is a mistake of the command line.
        for (const QString& expect :
             {QString(), QStringLiteral("3"), QStringLiteral("3:abc"), QStringLiteral("x:%1").arg(QString(64, u'a')),
              QStringLiteral("3:%1").arg(QString(64, u'g'))})
            QCOMPARE(
                admin(settings, {QStringLiteral("audit"), QStringLiteral("verify"), QStringLiteral("--expect"), expect})
                    .status,
                2);

        // A head moved by the owner: found, refused to the workstation in Chinese, repaired by the owner only.
        owner->execute(QStringLiteral("update 审计链头 set 末号 = 1"));
        // The head set to 1 no longer matches the trail: verify fails and names repair-head.
        const Run damaged = admin(settings, {QStringLiteral("audit"), QStringLiteral("verify")});
        QCOMPARE(damaged.status, 1);
        QVERIFY2(damaged.err.contains(QStringLiteral("repair-head")), qPrintable(damaged.err));
        // check also fails while the head is wrong.
        QVERIFY(admin(settings, {QStringLiteral("check")}).status != 0);
        // The workstation's login cannot repair the head.
        const Run byStation = admin(settingsFile(dir, station, QStringLiteral("station.ini")),
                                    {QStringLiteral("audit"), QStringLiteral("repair-head")});
        QCOMPARE(byStation.status, 1);
        const Run repair = admin(settings, {QStringLiteral("audit"), QStringLiteral("repair-head")});
        // The owner's repair reports success.
        QVERIFY2(repair.status == 0 && repair.out.contains(QStringLiteral("审计链头已修复")), qPrintable(repair.err));
        // Afterwards both verify and check pass again.
        QCOMPARE(admin(settings, {QStringLiteral("audit"), QStringLiteral("verify")}).status, 0);
        QCOMPARE(admin(settings, {QStringLiteral("check")}).status, 0);
    }

    // upgrade brings them to the program's version, and grant gives the workstations the tables it added. A newer
    // version is refused by the workstation and the admin tool; a backup keeps its version, and a newer one is not
    // restored.
    void versionsOnTheServer() {
        // Takes a database back to version 1, checks the refusals before the upgrade, upgrades and
        // grants, then pushes it to a newer version and checks that the program, the admin
        // commands and a restore of that backup refuse it.
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        store::PgSettings station = rs::testing::workstationServer();
        station.schema = database.server().schema;
        const QString role = station.user;
        QCOMPARE(admin(settings, {QStringLiteral("init")}).status, 0);
        auto owner = database.connect();
        owner->insert(store::schema::CaseTable, {QStringLiteral("姓名")}, {QStringLiteral("张三")});
        // grant is run before the schema is turned back, so the role already holds rights on the
        // old tables.
        QCOMPARE(admin(settings, {QStringLiteral("grant"), role}).status, 0);
        rs::testing::turnBackSchema(*owner, 1); // as the tables were before versions
        const QString older = dir.filePath(QStringLiteral("v1.dump"));
        // A backup of version 1, kept for the restore at the end.
        QCOMPARE(admin(settings, {QStringLiteral("backup"), older}).status, 0);

        store::StoreSettings program;
        program.engine = store::Engine::PostgreSql;
        program.server = station;
        // Configures the program's database with the workstation's login and opens it, returning
        // the user message of a DbError, or an empty string when the open succeeds; only DbError
        // is caught.
        auto startError = [&]() -> QString {
            store::configureDatabase(program);
            try {
                store::OpenDatabase();
            } catch (const store::DbError& e) {
                return e.userMessage();
            }
            return {};
        };
        // On version 1 the workstation is told to have the administrator upgrade.
        const QString needsUpgrade = startError();
        QVERIFY2(needsUpgrade.contains(QStringLiteral("数据库需要升级，请管理员运行 reportstation-admin upgrade。")),
                 qPrintable(needsUpgrade));
        const Run byStation =
            admin(settingsFile(dir, station, QStringLiteral("station.ini")), {QStringLiteral("upgrade")});
        // Upgrading with the workstation's login is refused: only the tables' owner may upgrade.
        QCOMPARE(byStation.status, 1);
        QVERIFY2(byStation.err.contains(QStringLiteral("只有数据表的所有者能升级数据库")), qPrintable(byStation.err));
        // The refused upgrade left the version at 1.
        QCOMPARE(store::schemaVersion(*owner), 1);
        // check reports that version 1 is older than the program's.
        QVERIFY(admin(settings, {QStringLiteral("check")}).out.contains(QStringLiteral("版本 1，比本程序的版本")));

        const Run upgrade = admin(settings, {QStringLiteral("upgrade")});
        QVERIFY2(upgrade.status == 0, qPrintable(upgrade.err));
        // The output states both the old and the new version.
        QVERIFY2(
            upgrade.out.contains(QStringLiteral("数据库已从版本 1 升级到版本 %1").arg(store::CurrentSchemaVersion)),
            qPrintable(upgrade.out));
        QVERIFY2(upgrade.out.contains(QStringLiteral("reportstation-admin grant %1").arg(role)),
                 qPrintable(upgrade.out));
        // After the upgrade but before grant, the workstation is told to run grant for its role.
        QVERIFY2(startError().contains(QStringLiteral("grant %1").arg(role)), qPrintable(startError()));
        const Run grant = admin(settings, {QStringLiteral("grant"), role});
        QVERIFY2(grant.status == 0, qPrintable(grant.err));
        QVERIFY2(grant.out.contains(QStringLiteral("数据表“审计日志”“数据库版本”只能读取")), qPrintable(grant.out));
        // After grant the workstation opens without error.
        QCOMPARE(startError(), QString());
        QCOMPARE(store::schemaVersion(store::OpenDatabase()), store::CurrentSchemaVersion);
        QCOMPARE(store::caseCount(store::OpenDatabase()), 1);
        // The version table is read-only to the workstation.
        QVERIFY_THROWS_EXCEPTION(store::DbError,
                                 store::OpenDatabase().execute(QStringLiteral("update 数据库版本 set 版本 = 9")));
        // The open database is closed so the next start opens it again and sees the new version.
        store::closeDatabase();

        // Version one above the program's.
        store::writeSchemaVersion(*owner, store::CurrentSchemaVersion + 1);
        const QString refused = QStringLiteral("数据库的版本（%1）比本程序（%2）新，请使用新版本的程序。")
                                    .arg(store::CurrentSchemaVersion + 1)
                                    .arg(store::CurrentSchemaVersion);
        // The exact refusal names both versions.
        QCOMPARE(startError(), refused);
        for (const QStringList& command : QList<QStringList>{
                 {QStringLiteral("check")}, {QStringLiteral("upgrade")}, {QStringLiteral("grant"), role}}) {
            const Run r = admin(settings, command);
            // check, upgrade and grant each exit with 1 and the same refusal.
            QVERIFY2(r.status == 1 && r.err.contains(refused), qPrintable(command.join(u' ') + u'\n' + r.err));
        }
        const QString newer = dir.filePath(QStringLiteral("newer.dump"));
        // A backup of the newer database is still made.
        QCOMPARE(admin(settings, {QStringLiteral("backup"), newer}).status, 0);
        store::closeDatabase();

        // Into the emptied database: the newer backup is refused before anything is made; the older one is restored
        // as it is, and the owner's upgrade follows.
        owner->execute(QStringLiteral("drop schema %1 cascade").arg(database.server().schema));
        // The newer backup is refused before anything is created.
        const Run notRestored = admin(settings, {QStringLiteral("restore"), newer});
        QCOMPARE(notRestored.status, 1);
        QVERIFY2(notRestored.err.contains(refused), qPrintable(notRestored.err));
        // Its schema does not exist after that refusal.
        QCOMPARE(owner->scalar(QStringLiteral("select count(*) from pg_namespace where nspname=?"),
                               {database.server().schema}),
                 0);
        const Run restored = admin(settings, {QStringLiteral("restore"), older});
        QVERIFY2(restored.status == 0, qPrintable(restored.err));
        // The older backup is restored as version 1 and says so.
        QVERIFY2(restored.out.contains(QStringLiteral("恢复的数据库是版本 1")), qPrintable(restored.out));
        // The owner's upgrade then brings it to the current version with its one case.
        QCOMPARE(admin(settings, {QStringLiteral("upgrade")}).status, 0);
        owner = database.connect();
        QCOMPARE(store::schemaVersion(*owner), store::CurrentSchemaVersion);
        QCOMPARE(store::caseCount(*owner), 1);
    }

    // A server database of version 2 (before the drafts) is refused by the workstations until the owner's upgrade
    // adds the drafts table and grant gives the workstations' role its rights on it.
    void aVersion2ServerGetsTheDrafts() {
        // Turns a database back to version 2, shows the workstation refusing it, upgrades and
        // grants, then has the workstation save a draft and store a case.
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        store::PgSettings station = rs::testing::workstationServer();
        station.schema = database.server().schema;
        const QString role = station.user;
        QCOMPARE(admin(settings, {QStringLiteral("init")}).status, 0);
        auto owner = database.connect();
        owner->insert(store::schema::CaseTable, {QStringLiteral("姓名")}, {QStringLiteral("张三")});
        // The case is inserted first, then the schema is turned back to version 2.
        rs::testing::turnBackSchema(*owner, 2);
        // grant works on version 2 as well.
        QCOMPARE(admin(settings, {QStringLiteral("grant"), role}).status, 0);
        store::StoreSettings program;
        program.engine = store::Engine::PostgreSql;
        program.server = station;
        store::configureDatabase(program);
        // The open must throw; reaching QFAIL means a workstation ran on version 2.
        try {
            store::OpenDatabase();
            QFAIL("a workstation worked on a version 2 database");
        } catch (const store::DbError& e) {
            // The refusal is of the kind SchemaNeedsUpgrade.
            QCOMPARE(e.kind(), store::DbErrorKind::SchemaNeedsUpgrade);
        }
        const Run upgrade = admin(settings, {QStringLiteral("upgrade")});
        QVERIFY2(upgrade.status == 0, qPrintable(upgrade.err));
        QVERIFY2(
            upgrade.out.contains(QStringLiteral("数据库已从版本 2 升级到版本 %1").arg(store::CurrentSchemaVersion)),
            qPrintable(upgrade.out));
        // The upgrade added the drafts table and the audit table.
        QVERIFY(owner->tableExists(store::schema::DraftsTable));
        QVERIFY(owner->tableExists(store::schema::AuditTable));
        const Run grant = admin(settings, {QStringLiteral("grant"), role});
        QVERIFY2(grant.status == 0, qPrintable(grant.err));
        // Configured again after grant, so the opens that follow connect anew with the role's new
        // rights.
        store::configureDatabase(program);
        Report draft;
        draft.name = QStringLiteral("李四");
        cases::saveDraft(store::OpenDatabase(), QStringLiteral("工作站"), QStringLiteral("甲"), draft,
                         QStringLiteral("X光模板"), QDateTime::currentDateTimeUtc());
        QCOMPARE(cases::readDraft(store::OpenDatabase(), QStringLiteral("工作站"), QStringLiteral("甲"))->report,
                 draft);
        // The case from before the upgrade is still counted.
        QCOMPARE(store::caseCount(store::OpenDatabase()), 1);
        // The case stored before the upgrade is indexed by it, and the workstation writes the index of its own.
        Report stored;
        stored.name = QStringLiteral("张珊");
        // A new case is stored through the program's own insert with its placeholders filled for
        // the given date.
        cases::insertCase(store::OpenDatabase(), rs::testing::writeContext(),
                          cases::withCasePlaceholders(stored, QStringLiteral("2026-12-12")));
        search::CaseQuery byCode;
        byCode.nameOrCode = QStringLiteral("ZS");
        // The code search finds both the case indexed by the upgrade, id 1, and the one just
        // stored, id 2.
        QCOMPARE(search::findCases(store::OpenDatabase(), byCode), (std::vector<qint64>{1, 2}));
        // The global database is closed before the test ends.
        store::closeDatabase();
    }

    // The role's name is any text: it reaches the server as a value or quoted by the server, never as SQL.
    void aHostileRoleNameIsOnlyAName() {
        // Passes a role name built to end an identifier and drop a table, first for a role that
        // does not exist, then for a real role of that name.
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        QCOMPARE(admin(settings, {QStringLiteral("init")}).status, 0);
        auto owner = database.connect();
        // Table x is the witness: it survives only if the name never ran as SQL.
        owner->execute(QStringLiteral("create table x (id integer)"));
        const QString hostile = QStringLiteral("a\"; drop table x; --");
        const Run unknown = admin(settings, {QStringLiteral("grant"), hostile});
        // The unknown role is refused with the name quoted exactly as given.
        QCOMPARE(unknown.status, 1);
        QVERIFY2(unknown.err.contains(QStringLiteral("没有名为“%1”的角色").arg(hostile)), qPrintable(unknown.err));
        QVERIFY(owner->tableExists(QStringLiteral("x")));

        // A role that really has such a name gets the rights, and the table stays.
        const QString name = hostile + QString::number(QCoreApplication::applicationPid());
        // Only the superuser can create roles; roles belong to the whole cluster, so the process
        // id makes the name distinct from concurrent runs.
        store::PgConnection super(superuser());
        runQuoted(super, QStringLiteral("create role %I"), name);
        const Run grant = admin(settings, {QStringLiteral("grant"), name});
        // The rights are read before the role is dropped; the checks come after the cleanup, so a
        // failing check does not leave the role behind.
        const bool granted = hasRight(*owner, name, store::schema::CaseTable, "SELECT") &&
                             !hasRight(*owner, name, store::schema::CaseTable, "TRUNCATE");
        // A role that still holds privileges cannot be dropped, so what it owns and was granted
        // goes first.
        runQuoted(super, QStringLiteral("drop owned by %I"), name);
        runQuoted(super, QStringLiteral("drop role %I"), name);
        QVERIFY2(grant.status == 0, qPrintable(grant.err));
        QVERIFY(grant.out.contains(QStringLiteral("“%1”").arg(name)));
        QVERIFY(granted);
        QVERIFY(owner->tableExists(QStringLiteral("x")));
        // All of the program's tables are still there as well as x.
        QVERIFY(store::missingTables(*owner).isEmpty());
    }
};

// Provides main with a QCoreApplication and no GUI, and runs every private slot.
QTEST_GUILESS_MAIN(TestAdminServer)
#include "tst_admin_server.moc"
