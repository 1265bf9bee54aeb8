// The admin tool on a PostgreSQL database, run as an administrator runs it: the real program, pointed at the
// server by a settings file.
#include "database.h"
#include "password_digest.h"
#include "schema.h"
#include "test_database.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace rs;
using rs::testing::TestDatabase;

class TestAdminServer : public QObject {
    Q_OBJECT

    struct Run {
        int status;
        QString out;
        QString err;
    };

    // The settings file of a workstation on database's schema.
    static QString settingsFile(const QTemporaryDir& dir, const TestDatabase& database) {
        const QString file = dir.filePath(QStringLiteral("reportstation.ini"));
        QSettings ini(file, QSettings::IniFormat);
        const store::PgSettings& s = database.server();
        ini.setValue(QStringLiteral("database/engine"), QStringLiteral("postgresql"));
        ini.setValue(QStringLiteral("postgresql/host"), s.host);
        ini.setValue(QStringLiteral("postgresql/port"), s.port);
        ini.setValue(QStringLiteral("postgresql/name"), s.database);
        ini.setValue(QStringLiteral("postgresql/user"), s.user);
        ini.setValue(QStringLiteral("postgresql/password"), s.password);
        ini.setValue(QStringLiteral("postgresql/schema"), s.schema);
        return file;
    }

    static Run admin(const QString& settings, const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REPORTSTATION_CONFIG"), settings);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ADMIN_BINARY), args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    void commandsWorkOnTheServer() {
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        const QString password = database.server().password;

        const Run init = admin(settings, {QStringLiteral("init")});
        QCOMPARE(init.status, 0);
        QVERIFY(init.out.contains(database.server().describe()));
        auto db = database.connect();
        QVERIFY(store::missingTables(*db).isEmpty());
        const Run again = admin(settings, {QStringLiteral("init")});
        QCOMPARE(again.status, 1);
        QVERIFY(again.err.contains(QStringLiteral("不会覆盖")));

        QCOMPARE(admin(settings, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("管理员")}, "秘密1\n")
                     .status,
                 0);
        QCOMPARE(
            admin(settings, {QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("管理员")}, "秘密2\n")
                .status,
            0);
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from 注册用户 where 用户名='管理员' and 密码=?"),
                            {users::PasswordDigest(QStringLiteral("秘密2"))}),
                 1);
        QCOMPARE(admin(settings, {QStringLiteral("login-mode"), QStringLiteral("direct")}).status, 0);
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from 使用控制 where 进入状态=?"),
                            {QString::fromLatin1(store::DirectEntryMarker)}),
                 1);

        db->insert(store::schema::CaseTable, {QStringLiteral("姓名"), QStringLiteral("部位")},
                   {QStringLiteral("张三"), QStringLiteral("胸部")});
        const Run check = admin(settings, {QStringLiteral("check")});
        QCOMPARE(check.status, 0);
        QVERIFY(check.out.contains(QStringLiteral("1 个病例")));
        const QString pdf = dir.filePath(QStringLiteral("1.pdf"));
        QCOMPARE(admin(settings, {QStringLiteral("print"), QStringLiteral("--case"), QStringLiteral("1"),
                                  QStringLiteral("--paper"), QStringLiteral("a4"), QStringLiteral("--out"), pdf})
                     .status,
                 0);
        QVERIFY(QFileInfo(pdf).size() > 0);

        // The file's backup commands point to the server's own tools.
        const Run backup = admin(settings, {QStringLiteral("backup"), dir.filePath(QStringLiteral("b.iou"))});
        QCOMPARE(backup.status, 1);
        QVERIFY(backup.err.contains(QStringLiteral("pg_dump")));

        // A damaged case count is found.
        db->execute(QStringLiteral("update 病例统计 set 数量 = 7"));
        const Run broken = admin(settings, {QStringLiteral("check")});
        QCOMPARE(broken.status, 1);
        QVERIFY(broken.err.contains(QStringLiteral("病例数")));

        for (const Run& run : {init, again, check, backup, broken})
            QVERIFY(!run.out.contains(password) && !run.err.contains(password));
    }

    void aServerThatIsDownOrRefusesIsSaidSo() {
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        QSettings(settings, QSettings::IniFormat)
            .setValue(QStringLiteral("postgresql/password"), QStringLiteral("错的"));
        const Run refused = admin(settings, {QStringLiteral("check")});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains(store::DbError(store::DbErrorKind::PasswordWrong, {}).userMessage()),
                 qPrintable(refused.err));
        QSettings(settings, QSettings::IniFormat).setValue(QStringLiteral("postgresql/host"), dir.filePath("nobody"));
        const Run down = admin(settings, {QStringLiteral("check")});
        QCOMPARE(down.status, 1);
        QVERIFY2(down.err.contains(store::DbError(store::DbErrorKind::ServerUnreachable, {}).userMessage()),
                 qPrintable(down.err));
    }

    // An archive made on a workstation's file moves to the server, ids and all, and the workstations go on there.
    void copyMovesTheFileToAnEmptyServerDatabase() {
        QTemporaryDir dir;
        TestDatabase database(dir.path());
        const QString settings = settingsFile(dir, database);
        const QString file = dir.filePath(QStringLiteral("ct.iou"));
        QCOMPARE(
            admin(settings, {QStringLiteral("--db"), file, QStringLiteral("init"), QStringLiteral("--demo")}).status,
            0);
        qint64 cases = 0;
        QStringList names;
        {
            store::SqlCipherConnection db(file, store::StoreSettings::defaultPassword());
            db.execute(QStringLiteral("delete from X光病例 where id = (select max(id) from X光病例)"));
            cases = db.scalar(QStringLiteral("select count(*) from X光病例"));
            auto c = db.select(QStringLiteral("select id || 姓名 || 表现 from X光病例 order by id"));
            while (c->next())
                names << *c->value(0);
        }
        QVERIFY(cases > 0);

        const Run copy = admin(settings, {QStringLiteral("--db"), file, QStringLiteral("copy"), QStringLiteral("--to"),
                                          QStringLiteral("postgresql")});
        QVERIFY2(copy.status == 0, qPrintable(copy.err));
        QVERIFY(copy.out.contains(QStringLiteral("%1：%2 行").arg(store::schema::CaseTable).arg(cases)));
        auto db = database.connect();
        QStringList copied;
        auto c = db->select(QStringLiteral("select id || 姓名 || 表现 from X光病例 order by id"));
        while (c->next())
            copied << *c->value(0);
        QCOMPARE(copied, names);
        QCOMPARE(db->nextId(store::schema::CaseTable), std::optional<qint64>(cases + 2)); // the deleted id stays used
        QCOMPARE(admin(settings, {QStringLiteral("check")}).status, 0);

        const Run twice = admin(settings, {QStringLiteral("--db"), file, QStringLiteral("copy"), QStringLiteral("--to"),
                                           QStringLiteral("postgresql")});
        QCOMPARE(twice.status, 1);
        QVERIFY(twice.err.contains(QStringLiteral("不会覆盖")));
        QCOMPARE(db->scalar(QStringLiteral("select count(*) from X光病例")), cases);
    }
};

QTEST_GUILESS_MAIN(TestAdminServer)
#include "tst_admin_server.moc"
