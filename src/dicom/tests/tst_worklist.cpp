#include "admin.h"
#include "app/windows.h"
#include "cases/case_records.h"
#include "dicom/dicom_records.h"
#include "dicom/report_object.h"
#include "dicom/worklist_query.h"
#include "dicom/worklist_window.h"
#include "dicom_servers.h"
#include "test_support.h"
#include "workspace/dicom_commands.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"
#include "workspace/workspace_commands.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;
using namespace rs::names::main_window;

namespace {

const QString Ae = QStringLiteral("WLMTEST");

// One complete worklist entry as DCMTK's dump text; charset and the name's bytes as the file holds them.
QByteArray entryDump(const QByteArray& charset, const QByteArray& name, const QByteArray& patientId,
                     const QByteArray& accession, const QByteArray& modality, const QByteArray& procedure,
                     const QByteArray& time, const QByteArray& sex = "M", const QByteArray& age = "045Y",
                     bool withModality = true) {
    QByteArray d;
    d += "(0008,0005) CS [" + charset + "]\n";
    d += "(0010,0010) PN [" + name + "]\n";
    if (!patientId.isNull())
        d += "(0010,0020) LO [" + patientId + "]\n";
    d += "(0010,0030) DA [19800115]\n";
    d += "(0010,0040) CS [" + sex + "]\n";
    if (!age.isEmpty())
        d += "(0010,1010) AS [" + age + "]\n";
    d += "(0008,0050) SH [" + accession + "]\n";
    d += "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.9." + accession.right(4) + "]\n";
    d += "(0032,1060) LO [" + procedure + "]\n";
    d += "(0040,1001) SH [RP" + accession + "]\n";
    d += "(0040,0100) SQ (Sequence with explicit length #=1)\n";
    d += "  (fffe,e000) na (Item with explicit length #=7)\n";
    if (withModality)
        d += "    (0008,0060) CS [" + modality + "]\n";
    d += "    (0040,0001) AE [CT1]\n";
    d += "    (0040,0002) DA [20261212]\n";
    d += "    (0040,0003) TM [" + time + "]\n";
    d += "    (0040,0006) PN [WANG^YI]\n";
    d += "    (0040,0007) LO [" + procedure + "]\n";
    d += "    (0040,0009) SH [SPS" + accession + "]\n";
    d += "  (fffe,e00d) na (ItemDelimitationItem for re-encoding)\n";
    d += "(fffe,e0dd) na (SequenceDelimitationItem for re-encod.)\n";
    return d;
}

// 李四 and 王五 in GB18030 (and GBK, which holds them with the same bytes).
const QByteArray LiSiGb = QByteArray::fromHex("c0ee5ecbc4");   // 李^四
const QByteArray WangWuGb = QByteArray::fromHex("cdf55ecee5"); // 王^五

// A healthy server answers within the default timeout even on a loaded machine; the tests of slow and missing
// servers give their own short one.
dicom::DicomSettings settingsFor(int port, int timeout = 15) {
    dicom::DicomSettings s;
    s.ownAeTitle = QStringLiteral("RSTEST");
    s.worklist = {Ae, QStringLiteral("127.0.0.1"), port};
    s.connectTimeoutSeconds = timeout;
    s.timeoutSeconds = timeout;
    s.modalityOptions = dicom::defaultModalityOptions();
    return s;
}

} // namespace

class TestWorklist : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;
    std::unique_ptr<WorklistServer> m_server;

    // The department's worklist of the fixed day: three complete entries (UTF-8, GB18030, GBK), one the server skips
    // (no patient ID, no modality), one too long to be a patient ID, one whose text is not its character set, one
    // whose name has a group longer than DICOM allows.
    void writeWorklist() {
        const QString folder = m_files.filePath(Ae);
        QVERIFY(QDir().mkpath(folder));
        QFile lock(folder + QStringLiteral("/lockfile"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QVERIFY(writeWorklistFile(
            folder, QStringLiteral("utf8"),
            entryDump("ISO_IR 192", "SHAN^TIANFANG=单^田芳=", "P1001", "A1001", "CT", "头颅CT平扫", "083000")));
        QVERIFY(writeWorklistFile(
            folder, QStringLiteral("gb18030"),
            entryDump("GB18030", "LI^SI=" + LiSiGb, "P1002", "A1002", "US", "腹部彩超", "090000", "F", "")
                .replace("腹部彩超", QByteArray::fromHex("b8b9b2bfb2cab3ac")))); // 腹部彩超
        QVERIFY(writeWorklistFile(folder, QStringLiteral("gbk"),
                                  entryDump("GBK", WangWuGb, "P1003", "A1003", "XA", "PROC", "100000", "O", "")));
        QVERIFY(writeWorklistFile(
            folder, QStringLiteral("incomplete"),
            entryDump("ISO_IR 192", "ZHAO^LIU", QByteArray(), "A1004", "CT", "x", "110000", "M", "030Y", false)));
        QVERIFY(
            writeWorklistFile(folder, QStringLiteral("overlong"),
                              entryDump("ISO_IR 192", "LONG^ID", QByteArray(100, 'X'), "A1005", "CT", "x", "120000")));
        QVERIFY(writeWorklistFile(folder, QStringLiteral("wrongset"),
                                  entryDump("ISO_IR 192", LiSiGb, "P1006", "A1006", "CT", "x", "130000")));
        // The whole name is short enough for three groups, its alphabetic group alone is longer than 64.
        QVERIFY(writeWorklistFile(
            folder, QStringLiteral("longgroup"),
            entryDump("ISO_IR 192", QByteArray(62, 'L') + "^ONG=长^名", "P1007", "A1007", "CT", "x", "140000")));
    }

private slots:
    void initTestCase() {
        writeWorklist();
        m_server = std::make_unique<WorklistServer>(m_files.path());
        QVERIFY2(m_server->running(), m_server->output().constData());
        // The workspace's command table is made once a process, from the settings of its first use: a healthy
        // worklist server's, whatever a case sets later.
        dicom::setCurrentSettings(settingsFor(m_server->port()));
        QVERIFY(!workspace::workspaceCommands().empty());
    }

    void namesSexAndAgeAsTheReportWritesThem() {
        const struct {
            QString personName, expected;
        } names[] = {
            {QStringLiteral("SHAN^TIANFANG=单^田芳"), QStringLiteral("单田芳")},
            {QStringLiteral("SHAN^TIANFANG=单^田芳=シャン"), QStringLiteral("单田芳")},
            {QStringLiteral("SHAN^TIANFANG"), QStringLiteral("SHAN TIANFANG")},
            {QStringLiteral("SHAN^TIANFANG=="), QStringLiteral("SHAN TIANFANG")},
            {QStringLiteral("=欧阳^娜娜"), QStringLiteral("欧阳娜娜")},
            {QStringLiteral("王五"), QStringLiteral("王五")},
            {QStringLiteral("^^^^"), QString()},
        };
        for (const auto& n : names)
            QCOMPARE(dicom::reportName(n.personName), n.expected);
        QCOMPARE(dicom::reportSex(QStringLiteral("M")), QStringLiteral("男"));
        QCOMPARE(dicom::reportSex(QStringLiteral("F")), QStringLiteral("女"));
        QVERIFY(dicom::reportSex(QStringLiteral("O")).isEmpty());
        QVERIFY(dicom::reportSex(QString()).isEmpty());
        const QDate exam(2026, 12, 12);
        const struct {
            QString age, birth, expected;
        } ages[] = {
            {QStringLiteral("045Y"), QStringLiteral("19000101"), QStringLiteral("45岁")}, // PatientAge wins
            {QStringLiteral("008M"), QString(), QStringLiteral("8月")},
            {QStringLiteral("003W"), QString(), QStringLiteral("3周")},
            {QStringLiteral("012D"), QString(), QStringLiteral("12天")},
            {QString(), QStringLiteral("19801212"), QStringLiteral("46岁")}, // birthday on the exam day
            {QString(), QStringLiteral("19801213"), QStringLiteral("45岁")}, // the day before it
            {QString(), QStringLiteral("20260512"), QStringLiteral("7月")},
            {QString(), QStringLiteral("20261201"), QStringLiteral("11天")},
            {QStringLiteral("45"), QStringLiteral("bad"), QString()},
            {QString(), QStringLiteral("20270101"), QString()}, // born after the exam: a mistake, left empty
        };
        for (const auto& a : ages)
            QCOMPARE(dicom::reportAge(a.age, a.birth, exam), a.expected);
        const QHash<QString, QString> options = dicom::defaultModalityOptions();
        QCOMPARE(dicom::modalityOptionFor(QStringLiteral("dx"), options), QStringLiteral("X光"));
        QCOMPARE(dicom::modalityOptionFor(QStringLiteral("US"), options), QStringLiteral("彩超"));
        QCOMPARE(dicom::modalityOptionFor(QStringLiteral("ECG"), options), QStringLiteral("心电"));
        QVERIFY(dicom::modalityOptionFor(QStringLiteral("NM"), options).isEmpty());
        QCOMPARE(dicom::bodyPartIn(QStringLiteral("头颅CT平扫"),
                                   {QStringLiteral("头"), QStringLiteral("头颅"), QStringLiteral("胸部")}),
                 QStringLiteral("头颅"));
        QVERIFY(dicom::bodyPartIn(QStringLiteral("腹部"), {QStringLiteral("胸部")}).isEmpty());
    }

    void settingsTurnTheFeaturesOnAndOff() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("rs.ini"));
        auto write = [&](const QByteArray& text) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        };
        write("[database]\npath=x.iou\n");
        dicom::DicomSettings s = dicom::DicomSettings::fromFile(file);
        QVERIFY(!s.worklistOn());
        QVERIFY(!s.pacsOn());
        write("[dicom]\nworklist_ae=WLM\nworklist_host=127.0.0.1\nworklist_port=104\ntimeout=2\nmodality_NM=CT\n");
        s = dicom::DicomSettings::fromFile(file);
        QVERIFY(s.worklistOn());
        QVERIFY(!s.pacsOn());
        QCOMPARE(s.timeoutSeconds, 2);
        QCOMPARE(s.ownAeTitle, QStringLiteral("REPORTSTATION"));
        QCOMPARE(s.modalityOptions.value(QStringLiteral("NM")), QStringLiteral("CT"));
        QCOMPARE(s.modalityOptions.value(QStringLiteral("CT")), QStringLiteral("CT"));
        // Without the section the main window gets no DICOM command (its menu is as it was); with it, 检查登记 on
        // Ctrl+L.
        dicom::setCurrentSettings(dicom::DicomSettings::fromFile(dir.filePath(QStringLiteral("none.ini"))));
        QVERIFY(workspace::dicomCommands().empty());
        dicom::setCurrentSettings(s);
        const std::vector<workspace::WorkspaceCommand> commands = workspace::dicomCommands();
        QCOMPARE(commands.size(), size_t(1));
        QCOMPARE(commands[0].text, QStringLiteral("检查登记"));
        QCOMPARE(commands[0].shortcut, QKeySequence(Qt::CTRL | Qt::Key_L));
        QVERIFY(!workspace::isReservedShortcut(commands[0].shortcut));
        const QByteArray server = "[dicom]\nworklist_ae=WLM\nworklist_host=127.0.0.1\nworklist_port=104\n";
        // UID roots: the README's own, and the longest that leaves room for the program's suffix.
        for (const QByteArray& good : {QByteArray("uid_root=1.2.826.0.1.3680043.10.999"),
                                       QByteArray("uid_root=1.2.826.0.1.3680043.10.999.1234567"),
                                       QByteArray("uid_root=2.25"), QByteArray("worklist_modality=CT")}) {
            write(server + good + "\n");
            s = dicom::DicomSettings::fromFile(file);
            QVERIFY2(s.problems.isEmpty(), qPrintable(s.problems.join(u'|')));
            QVERIFY(s.worklistOn());
        }
        for (const QByteArray& bad :
             {QByteArray("pacs_ae=P\npacs_host=h\npacs_port=70000"), QByteArray("ae_title=A_VERY_LONG_AE_TITLE_X"),
              QByteArray("uid_root=1.2.abc"), QByteArray("uid_root=1.2.826.0.1.3680043.10.999.12345678"),
              QByteArray("uid_root=1.02.3"), QByteArray("uid_root=3.4"), QByteArray("timeout=0"),
              QByteArray("pacs_ae=PACS"), QByteArray("worklist_station=ABCDEFGHIJKLMNOPQ"),
              QByteArray("worklist_modality=ct!"), QByteArray("modality_C-T=CT")}) {
            write(server + bad + "\n");
            s = dicom::DicomSettings::fromFile(file);
            QVERIFY2(s.problems.size() == 1, bad.constData());
            QVERIFY(!s.worklistOn());
        }
        // Every mistake is said, each once, in the program's message and by settings check (which fails).
        write("[dicom]\nworklist_ae=WLM\nworklist_host=127.0.0.1\nworklist_port=x\nae_title=A_VERY_LONG_AE_TITLE_X\n"
              "uid_root=1.2.x\ntimeout=0\npacs_host=p\n");
        s = dicom::DicomSettings::fromFile(file);
        QCOMPARE(s.problems.size(), 5);
        const QString text = s.problemText();
        for (const char* key : {"worklist_port", "A_VERY_LONG_AE_TITLE_X", "uid_root", "timeout", "pacs_host"})
            QVERIFY2(text.contains(QLatin1String(key)), key);
        qputenv("REPORTSTATION_CONFIG", QFile::encodeName(file));
        QString output, errors;
        QTextStream in(stdin), out(&output), err(&errors);
        const int status = admin::runAdmin({QStringLiteral("settings"), QStringLiteral("check")}, in, out, err);
        qunsetenv("REPORTSTATION_CONFIG");
        out.flush();
        err.flush();
        QCOMPARE(status, 1);
        for (const QString& problem : s.problems)
            QCOMPARE(output.count(problem), 1);
        QVERIFY2(errors.contains(QStringLiteral("[dicom] 有 5 处错误")), qPrintable(errors));
    }

    // The UIDs the program makes under the longest root it accepts are valid and never the same.
    void uidsFitUnderTheLongestRoot() {
        const QString root = QStringLiteral("1.2.826.0.1.3680043.10.999.1234567");
        QCOMPARE(root.size(), dicom::UidRootMaxLength);
        static const QRegularExpression form(QStringLiteral("^[0-9]+(\\.(0|[1-9][0-9]*))+$"));
        QSet<QString> made;
        int longest = 0;
        for (int i = 0; i < 20000; ++i) {
            const QString uid = dicom::newUid(root);
            QVERIFY2(uid.startsWith(root + u'.') && form.match(uid).hasMatch(), qPrintable(uid));
            longest = std::max(longest, int(uid.size()));
            made.insert(uid);
        }
        QVERIFY2(longest <= dicom::UidMaxLength, qPrintable(QString::number(longest)));
        QVERIFY(longest >= dicom::UidMaxLength - 2); // most random numbers have the full 28 or 29 digits
        QCOMPARE(made.size(), 20000);
        QVERIFY(dicom::newUid(QString()).size() <= dicom::UidMaxLength);
    }

    // A [dicom] mistake is told in a message over the main window once, when it is first shown, and no DICOM
    // command is offered.
    void aSettingsMistakeIsShownInTheWindowOnce() {
        Fixture f;
        f.createDatabase();
        dicom::DicomSettings wrong = settingsFor(m_server->port());
        wrong.problems << QStringLiteral("设置文件 x 的 [dicom] 中 timeout = 0 不是 1 到 600 之间的整数。");
        dicom::setCurrentSettings(wrong);
        auto restore = qScopeGuard([&] { dicom::setCurrentSettings(settingsFor(m_server->port())); });
        app::registerWindows();
        MainWindow* w = workspace::startProgram();
        QVERIFY(w);
        QTRY_COMPARE(MessageBox::shownTexts().size(), 1);
        QVERIFY2(MessageBox::shownTexts()[0].startsWith(QStringLiteral("DICOM 设置有误：\n") + wrong.problems[0]),
                 qPrintable(MessageBox::shownTexts()[0]));
        QVERIFY(workspace::dicomCommands().empty());
        w->hide();
        w->show();
        QTest::qWait(100);
        QCOMPARE(MessageBox::shownTexts().size(), 1);
    }

    void theServerAnswersInItsOwnCharacterSets() {
        const dicom::WorklistAnswer answer = dicom::findWorklist(settingsFor(m_server->port()), QDate(2026, 12, 12));
        QVERIFY2(answer.error.isEmpty(), qPrintable(answer.error));
        // The incomplete file is skipped by the server; the over-long ones and the wrongly encoded one by the program.
        QCOMPARE(answer.entries.size(), 3);
        QCOMPARE(answer.rejected, 3);
        QVERIFY(!answer.rejectedWhy.isEmpty());
        const dicom::WorklistEntry& utf8 = answer.entries[0];
        QCOMPARE(utf8.patientName, QStringLiteral("SHAN^TIANFANG=单^田芳="));
        QCOMPARE(utf8.requestedProcedure, QStringLiteral("头颅CT平扫"));
        QCOMPARE(utf8.modality, QStringLiteral("CT"));
        QCOMPARE(utf8.accessionNumber, QStringLiteral("A1001"));
        QCOMPARE(utf8.patientId, QStringLiteral("P1001"));
        QCOMPARE(utf8.studyInstanceUid, QStringLiteral("1.2.826.0.1.3680043.2.1143.9.1001"));
        QCOMPARE(dicom::entryTime(utf8), QStringLiteral("08:30"));
        QCOMPARE(answer.entries[1].patientName, QStringLiteral("LI^SI=李^四"));
        QCOMPARE(answer.entries[1].requestedProcedure, QStringLiteral("腹部彩超"));
        QCOMPARE(dicom::reportName(answer.entries[1].patientName), QStringLiteral("李四"));
        QCOMPARE(answer.entries[2].patientName, QStringLiteral("王^五"));
        // Another day has nothing scheduled.
        QVERIFY(dicom::findWorklist(settingsFor(m_server->port()), QDate(2026, 12, 13)).entries.isEmpty());
    }

    void aServerThatIsDownOrSilentIsSaidInTime() {
        // Nothing listens: said at once.
        dicom::WorklistAnswer answer = dicom::findWorklist(settingsFor(freePort(), 1), QDate(2026, 12, 12));
        QVERIFY(answer.entries.isEmpty());
        QVERIFY2(answer.error.contains(QStringLiteral("无法连接")), qPrintable(answer.error));
        // A server that stops answering in the middle: the timeout ends the wait, long before the server would.
        WorklistServer slow(m_files.path(), {QStringLiteral("--sleep-during"), QStringLiteral("20")});
        QVERIFY(slow.running());
        QElapsedTimer clock;
        clock.start();
        answer = dicom::findWorklist(settingsFor(slow.port(), 1), QDate(2026, 12, 12));
        QVERIFY(clock.elapsed() < 15000);
        QVERIFY(answer.entries.isEmpty());
        QVERIFY2(answer.error.contains(QStringLiteral("1 秒内")) || answer.error.contains(QStringLiteral("出错")),
                 qPrintable(answer.error));
        // A server that takes the connection and never answers the association: the answer's timeout, not the
        // connection's wait, is named.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        dicom::DicomSettings quiet = settingsFor(silent.serverPort(), 1);
        quiet.connectTimeoutSeconds = 7;
        clock.restart();
        answer = dicom::findWorklist(quiet, QDate(2026, 12, 12));
        QVERIFY(clock.elapsed() < 6000);
        QVERIFY2(answer.error.contains(QStringLiteral("没有在 1 秒内回答")) &&
                     answer.error.contains(QStringLiteral("timeout")) &&
                     !answer.error.contains(QStringLiteral("连接等待")),
                 qPrintable(answer.error));
        // The wrong AE title is refused by the server, and the message says what to check.
        dicom::DicomSettings wrong = settingsFor(m_server->port());
        wrong.worklist.aeTitle = QStringLiteral("NOSUCH");
        answer = dicom::findWorklist(wrong, QDate(2026, 12, 12));
        QVERIFY(answer.entries.isEmpty());
        QVERIFY2(answer.error.contains(QStringLiteral("拒绝了连接")) &&
                     answer.error.contains(QStringLiteral("AE 名称")) &&
                     answer.error.contains(QStringLiteral("NOSUCH")),
                 qPrintable(answer.error));
    }

    // The query runs off the window's thread: with a server that stalls, the window goes on answering; 取消 ends
    // the query at once and drops its answer, and 查询 then asks anew; a query that runs into the timeout says so
    // and fills nothing.
    void aSlowServerNeverFreezesTheWindow() {
        MessageBox::reset();
        MessageBox::setAutomatic(true);
        QTcpServer silent; // takes the association and never answers it
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        dicom::WorklistWindow window(settingsFor(silent.serverPort(), 20));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        window.query();
        QVERIFY(window.querying());
        QElapsedTimer clock;
        clock.start();
        bool fired = false;
        QTimer::singleShot(20, &window, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 1000);
        QVERIFY(clock.elapsed() < 1000);
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
        QTcpSocket* first = silent.nextPendingConnection();
        click(&window, QStringLiteral("worklistCancel"));
        QCOMPARE(textOf(&window, QStringLiteral("worklistStatus")), QStringLiteral("查询已取消。"));
        QVERIFY(!window.querying());
        // The server sees the association end long before the 20 seconds of the timeout.
        clock.restart();
        QTRY_VERIFY_WITH_TIMEOUT(first->state() == QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(clock.elapsed() < 5000);

        // 查询 after 取消: a new association at once.
        QVERIFY(child<QPushButton>(&window, QStringLiteral("worklistQuery"))->isEnabled());
        click(&window, QStringLiteral("worklistQuery"));
        QVERIFY(window.querying());
        QCOMPARE(textOf(&window, QStringLiteral("worklistStatus")), QStringLiteral("正在查询检查登记服务器…"));
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
        QTcpSocket* second = silent.nextPendingConnection();
        click(&window, QStringLiteral("worklistCancel"));
        QTRY_VERIFY_WITH_TIMEOUT(second->state() == QAbstractSocket::UnconnectedState, 5000);
        QTest::qWait(50);
        QVERIFY(MessageBox::shownTexts().isEmpty()); // the dropped answers say nothing

        // A server that stops answering in the middle: the timeout's message, and an empty list.
        WorklistServer slow(m_files.path(), {QStringLiteral("--sleep-during"), QStringLiteral("20")});
        QVERIFY(slow.running());
        dicom::WorklistWindow stalled(settingsFor(slow.port(), 2));
        stalled.setAttribute(Qt::WA_DeleteOnClose, false);
        stalled.show();
        stalled.query();
        QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shownTexts().size(), 1, 15000);
        QVERIFY2(MessageBox::shownTexts().last().startsWith(QStringLiteral("没有得到检查登记：")) &&
                     MessageBox::shownTexts().last().contains(QStringLiteral("2 秒内")),
                 qPrintable(MessageBox::shownTexts().last()));
        QVERIFY(!stalled.querying());
        QCOMPARE(child<QTableWidget>(&stalled, QStringLiteral("worklistTable"))->rowCount(), 0);
        MessageBox::reset();
    }

    // Closing the window while the server does not answer neither waits for the query nor leaves it waiting.
    void closingTheWindowWaitsForNothing() {
        MessageBox::reset();
        MessageBox::setAutomatic(true);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QPointer<dicom::WorklistWindow> window = new dicom::WorklistWindow(settingsFor(silent.serverPort(), 30));
        window->show();
        window->query();
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
        QTcpSocket* connection = silent.nextPendingConnection();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(window->close()); // deletes it
        QTRY_VERIFY(window.isNull());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(connection->state() == QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(clock.elapsed() < 5000);
        QTest::qWait(50);
        QVERIFY(MessageBox::shownTexts().isEmpty());
    }

    // What the user typed goes into the report object as one valid value of its kind: a \ never makes two values,
    // and ^ or = never split the name into parts or groups.
    void typedTextsAreValidDicomValues() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        dicom::DicomSettings settings = settingsFor(m_server->port());
        settings.uidRoot = QStringLiteral("1.2.826.0.1.3680043.10.999");
        dicom::setCurrentSettings(settings);
        const struct {
            QString name, film, patientName, patientId, accession;
        } cases[] = {
            {QStringLiteral("张\\三"), QStringLiteral("F\\12"), QStringLiteral("张 三"), QStringLiteral("F/12"),
             QStringLiteral("F/12")},
            {QStringLiteral("SMITH^JOHN=约翰"), QStringLiteral("A^B=C"), QStringLiteral("SMITH JOHN 约翰"),
             QStringLiteral("A^B=C"), QStringLiteral("A^B=C")},
            {QStringLiteral(" 王\t五 "), QString(50, u'9') + u'\\' + QString(20, u'8'), QStringLiteral("王 五"),
             (QString(50, u'9') + u'/' + QString(20, u'8')).left(64), QString()},
        };
        for (const auto& c : cases) {
            Report report;
            report.name = c.name;
            report.filmNumber = c.film;
            const qint64 caseId =
                cases::insertCase(db, rs::testing::writeContext(), cases::withCasePlaceholders(report, FixedTodayText));
            const qint64 row = dicom::queueReport(db, caseId, report, dicom::evenPdf("%PDF-1.4\n%%EOF\n"));
            const QByteArray bytes = dicom::outboxObject(db, row);
            DcmInputBufferStream stream;
            stream.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
            stream.setEos();
            DcmFileFormat file;
            file.transferInit();
            QVERIFY(file.read(stream).good());
            file.transferEnd();
            DcmDataset* ds = file.getDataset();
            auto value = [&](const DcmTagKey& tag) {
                OFString v;
                ds->findAndGetOFStringArray(tag, v);
                return QString::fromUtf8(v.c_str());
            };
            auto count = [&](const DcmTagKey& tag) {
                DcmElement* e = nullptr;
                return ds->findAndGetElement(tag, e).good() ? int(e->getVM()) : -1;
            };
            QCOMPARE(value(DCM_PatientName), c.patientName);
            QCOMPARE(value(DCM_PatientID), c.patientId);
            QCOMPARE(value(DCM_AccessionNumber), c.accession);
            QCOMPARE(count(DCM_PatientName), 1);
            QCOMPARE(count(DCM_PatientID), 1);
            for (const DcmTagKey& tag : {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_SOPInstanceUID})
                QVERIFY(value(tag).startsWith(settings.uidRoot + u'.') && value(tag).size() <= 64);
        }
    }

    // Through the real main window: Ctrl+L, the list, a choice that empties the report (a recalled case included)
    // and fills it, then a store that keeps the entry's identifiers with the case.
    void theWorkspaceFillsFromTheWorklistAndKeepsItsIdentifiers() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        addTemplate(db, QStringLiteral("CT模板"), QStringLiteral("头颅平扫"), QStringLiteral("头颅"),
                    QStringLiteral("CT"));
        dicom::setCurrentSettings(settingsFor(m_server->port()));
        app::registerWindows();
        MainWindow* w = workspace::startProgram();
        QVERIFY(w);
        // A stored case, recalled: choosing an entry must forget it.
        setTextOf(w, PatientNameField, QStringLiteral("旧病人"));
        setTextOf(w, BodyPartBox, QStringLiteral("胸部"));
        setTextOf(w, TemplateNameBox, QStringLiteral("胸片"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, StoreCaseButton);
        QVERIFY(w->caseOnScreen() != 0);
        const qint64 oldCase = w->caseOnScreen();

        const qsizetype said = MessageBox::shownTexts().size();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QWidget* findings = child(w, FindingsText);
        findings->setFocus();
        QTest::keyClick(findings, Qt::Key_L, Qt::ControlModifier);
        QWidget* list = topLevel(QStringLiteral("WorklistWindow"));
        QVERIFY(list);
        QCOMPARE(list->windowTitle(), QStringLiteral("检查登记"));
        // What the user waits for: the rows, or the window's message.
        auto* table = child<QTableWidget>(list, QStringLiteral("worklistTable"));
        QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 0 || MessageBox::shownTexts().size() > said, 20000);
        QVERIFY2(
            table->rowCount() == 3,
            qPrintable(
                QStringLiteral("%1 rows; said: %2").arg(table->rowCount()).arg(MessageBox::shownTexts().join(u'|'))));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("单田芳"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("男"));
        // DCMTK's server does not return PatientAge: the age comes from the birth date on the examination day.
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("46岁"));
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("李四"));
        QCOMPARE(table->item(1, 3)->text(), QStringLiteral("46岁")); // from the birth date
        QVERIFY(textOf(list, QStringLiteral("worklistStatus")).contains(QStringLiteral("3 项登记的内容不合格")));

        table->selectRow(0);
        click(list, QStringLiteral("worklistChoose"));
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("单田芳"));
        QCOMPARE(textOf(w, SexBox), QStringLiteral("男"));
        QCOMPARE(textOf(w, AgeBox), QStringLiteral("46岁"));
        QCOMPARE(textOf(w, FilmNumberField), QStringLiteral("A1001"));
        QCOMPARE(textOf(w, ModalityLabel), QStringLiteral("CT"));
        QVERIFY(child<QRadioButton>(w, CtOption)->isChecked());
        QCOMPARE(textOf(w, BodyPartBox), QStringLiteral("头颅"));
        QCOMPARE(w->caseOnScreen(), 0); // 修改病例 cannot write this patient into the recalled case

        // Nothing is kept until the report is stored.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from DICOM检查")), 0);
        setTextOf(w, TemplateNameBox, QStringLiteral("头颅平扫"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, StoreCaseButton);
        const qint64 stored = w->caseOnScreen();
        QVERIFY(stored != 0 && stored != oldCase);
        const std::optional<dicom::StudyIdentifiers> study = dicom::studyOfCase(db, stored);
        QVERIFY(study);
        QCOMPARE(study->patientId, QStringLiteral("P1001"));
        QCOMPARE(study->accessionNumber, QStringLiteral("A1001"));
        QCOMPARE(study->studyInstanceUid, QStringLiteral("1.2.826.0.1.3680043.2.1143.9.1001"));
        QCOMPARE(study->patientName, QStringLiteral("SHAN^TIANFANG=单^田芳="));
        QVERIFY(!dicom::studyOfCase(db, oldCase));

        // A report typed over with another patient's name does not take the entry's identifiers.
        setTextOf(w, PatientNameField, QStringLiteral("另一个人"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, StoreCaseButton);
        QVERIFY(!dicom::studyOfCase(db, w->caseOnScreen()));
    }

    // Unstored changes are not thrown away without asking; an answer of no keeps the report as it is.
    void aChoiceAsksBeforeItEmptiesUnstoredWork() {
        Fixture f;
        f.createDatabase();
        dicom::setCurrentSettings(settingsFor(m_server->port()));
        app::registerWindows();
        MainWindow* w = workspace::startProgram();
        setTextOf(w, PatientNameField, QStringLiteral("正在写的病人"));
        dicom::WorklistEntry entry;
        entry.patientName = QStringLiteral("SHAN^TIANFANG=单^田芳");
        MessageBox::setNextAnswers({MessageBox::No});
        QVERIFY(!workspace::fillFromWorklist(*w, entry));
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("正在写的病人"));
        QVERIFY(MessageBox::shownTexts().contains(QStringLiteral("当前报告尚未存储，确定要放弃吗？")));
    }
};

QTEST_MAIN(TestWorklist)
#include "tst_worklist.moc"
