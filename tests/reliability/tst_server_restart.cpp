// The database server restarts (a reboot, an upgrade) while a workstation is idle: its next store goes through on
// a new connection, with the normal message, and every case is stored once. The test restarts the test cluster
// itself, so it runs alone.

#include "reliability_support.h"
#include "workspace/main_window_names.h"

#include <QPointer>

using namespace rs;
using namespace rs::testing;
using namespace rs::names::main_window;

namespace {

const QString Stored = QStringLiteral("存储完毕！");

// Restarts the test cluster's server; every session ends, as when the server is restarted.
bool restartServer() {
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral(PG_CLUSTER), {QStringLiteral("restart"), qEnvironmentVariable("RS_TEST_PG_CONFIG")});
    return script.waitForFinished(120000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

} // namespace

class TestServerRestart : public QObject {
    Q_OBJECT

private slots:
    void storeAfterTheServerRestarted() {
        Fixture f;
        f.createDatabase();
        app::registerWindows();
        QPointer<QWidget> w = workspace::startProgram();
        QVERIFY(w);
        fillReport(w, sampleReport(QStringLiteral("重启前"), 20));
        pressAnswered(w, StoreCaseButton);
        // On a server the message may name the number the case got.
        QVERIFY2(lastMessage().startsWith(Stored), qPrintable(lastMessage()));
        const qint64 session = f.db().scalar(QStringLiteral("select pg_backend_pid()"));

        QVERIFY(restartServer());
        // The next report is typed in; the store is the first the workstation sends to the restarted server.
        MessageBox::shownTexts().clear();
        fillReport(w, sampleReport(QStringLiteral("重启后"), 20));
        pressAnswered(w, StoreCaseButton);
        const QString said = MessageBox::shownTexts().join(u'|');
        QVERIFY2(lastMessage().startsWith(Stored), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("没有存储")), qPrintable(said));

        QVERIFY(f.db().scalar(QStringLiteral("select pg_backend_pid()")) != session);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 姓名='重启前'")), 1);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 姓名='重启后'")), 1);
        QCOMPARE(store::caseCount(f.db()), 2);
    }
};

QTEST_MAIN(TestServerRestart)
#include "tst_server_restart.moc"
