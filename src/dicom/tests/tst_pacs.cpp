#include "../../print/tests/pdf_text.h"
#include "admin.h"
#include "app/windows.h"
#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "dicom/dicom_records.h"
#include "dicom/outbox_sender.h"
#include "dicom/report_object.h"
#include "dicom_servers.h"
#include "print/report_printer.h"
#include "test_support.h"
#include "workspace/dicom_commands.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"
#include "workspace/workspace_commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrinter>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;
using namespace rs::names::main_window;

namespace {

dicom::DicomSettings pacsSettings(const TestPacs& pacs) {
    dicom::DicomSettings s;
    s.ownAeTitle = QStringLiteral("RSTEST");
    s.pacs = {pacs.aeTitle(), QStringLiteral("127.0.0.1"), pacs.dicomPort()};
    s.connectTimeoutSeconds = 1;
    s.timeoutSeconds = 2;
    s.retryPauseSeconds = 1;
    s.uidRoot = QStringLiteral("1.2.826.0.1.3680043.10.999");
    s.modalityOptions = dicom::defaultModalityOptions();
    return s;
}

QJsonArray jsonArray(const QByteArray& body) {
    return QJsonDocument::fromJson(body).array();
}

// The PACS's instance with that SOP Instance UID: its Orthanc id, or empty.
QString instanceWithUid(const TestPacs& pacs, const QString& uid) {
    for (const QJsonValue& id : jsonArray(pacs.get(QStringLiteral("/instances")))) {
        const QJsonObject tags =
            QJsonDocument::fromJson(pacs.get(QStringLiteral("/instances/%1/simplified-tags").arg(id.toString())))
                .object();
        if (tags.value(QStringLiteral("SOPInstanceUID")).toString() == uid)
            return id.toString();
    }
    return {};
}

QJsonObject tagsOf(const TestPacs& pacs, const QString& id) {
    return QJsonDocument::fromJson(pacs.get(QStringLiteral("/instances/%1/simplified-tags").arg(id))).object();
}

// Every word of a PDF with its page and place, as pdftotext reads them.
QStringList placedWords(const QString& pdf) {
    const PdfText text = readWords(pdf);
    QStringList words;
    for (const Word& w : text.words)
        words << QStringLiteral("%1@%2:%3,%4").arg(w.text).arg(w.page).arg(qRound(w.box.x())).arg(qRound(w.box.y()));
    if (text.pages.isEmpty())
        words << QStringLiteral("no page");
    return words;
}

int instanceCount(const TestPacs& pacs) {
    return int(jsonArray(pacs.get(QStringLiteral("/instances"))).size());
}

dicom::WorklistEntry worklistEntry() {
    dicom::WorklistEntry e;
    e.patientName = QStringLiteral("SHAN^TIANFANG=单^田芳");
    e.patientId = QStringLiteral("P2001");
    e.sex = QStringLiteral("M");
    e.birthDate = QStringLiteral("19800115");
    e.accessionNumber = QStringLiteral("A2001");
    e.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.10.999.7.%1").arg(QDateTime::currentMSecsSinceEpoch());
    e.modality = QStringLiteral("CT");
    e.scheduledDate = QStringLiteral("20261212");
    return e;
}

} // namespace

class TestPacsSend : public QObject {
    Q_OBJECT
    TestPacs m_pacs;

private slots:
    void initTestCase() {
        if (!m_pacs.present())
            QSKIP("no test PACS (scripts/pacs-server) was started");
    }

    // A report from the worklist, printed and stored: the PACS gets the printed page as an Encapsulated PDF in the
    // entry's study, byte for byte the PDF kept with the outbox row. A modify sends the correction into the same
    // series, and the earlier instance stays.
    void aPrintedReportReachesThePatientsStudy() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        addTemplate(db, QStringLiteral("CT模板"), QStringLiteral("头颅平扫"), QStringLiteral("头颅"),
                    QStringLiteral("CT"));
        dicom::setCurrentSettings(pacsSettings(m_pacs));
        app::registerWindows();
        MainWindow* w = workspace::startProgram();
        QVERIFY(w);
        const dicom::WorklistEntry entry = worklistEntry();
        QVERIFY(workspace::fillFromWorklist(*w, entry));
        QCOMPARE(textOf(w, PatientNameField), QStringLiteral("单田芳"));
        setTextOf(w, BodyPartBox, QStringLiteral("头颅"));
        setTextOf(w, TemplateNameBox, QStringLiteral("头颅平扫"));
        setTextOf(w, FindingsText, QStringLiteral("脑实质未见异常密度影。"));

        const QString printed = f.path(QStringLiteral("printed.pdf"));
        print::setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
        print::setPdfPathChooser([&](QWidget*) { return printed; });
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes, MessageBox::Yes});
        click(w, PrintB5Button); // B5打印, then store
        print::setPrinterFactory({});
        print::setPdfPathChooser({});
        const qint64 caseId = w->caseOnScreen();
        QVERIFY2(caseId != 0, qPrintable(MessageBox::shownTexts().join(u'|')));
        QList<dicom::OutboxRow> rows = dicom::outboxRows(db, true);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].caseId, caseId);

        dicom::OutboxSender sender(dicom::currentSettings(), [] { return rs::testing::writeContext(); });
        QSignalSpy sent(&sender, &dicom::OutboxSender::sent);
        sender.kick();
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 15000);
        rows = dicom::outboxRows(db, false);
        QCOMPARE(rows[0].state, QStringLiteral("已发送"));
        QCOMPARE(rows[0].attempts, 1);
        // The send and its result are in the audit trail, with the object's SOP Instance UID.
        const store::AuditRow event = store::auditRows(db, {}).back();
        QCOMPARE(event.action, store::audit::PacsSend);
        QCOMPARE(event.recordId, std::optional<qint64>(caseId));
        QVERIFY2(event.after->contains(rows[0].sopInstanceUid) &&
                     event.after->contains(QStringLiteral("\"结果\":\"成功\"")),
                 qPrintable(*event.after));

        const QString id = instanceWithUid(m_pacs, rows[0].sopInstanceUid);
        QVERIFY(!id.isEmpty());
        const QByteArray kept = dicom::outboxPdf(db, rows[0].id);
        QVERIFY(kept.startsWith("%PDF"));
        QCOMPARE(m_pacs.get(QStringLiteral("/instances/%1/content/0042-0011").arg(id)), kept);
        // The page the printer got: the same text on the same page.
        const QString keptFile = f.path(QStringLiteral("kept.pdf"));
        {
            QFile out(keptFile);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(kept);
        }
        QCOMPARE(placedWords(keptFile), placedWords(printed));
        QVERIFY(placedWords(printed).join(QString()).contains(QStringLiteral("单田芳")));
        const QJsonObject tags = tagsOf(m_pacs, id);
        QCOMPARE(tags.value(QStringLiteral("PatientID")).toString(), entry.patientId);
        QCOMPARE(tags.value(QStringLiteral("AccessionNumber")).toString(), entry.accessionNumber);
        QCOMPARE(tags.value(QStringLiteral("StudyInstanceUID")).toString(), entry.studyInstanceUid);
        QCOMPARE(tags.value(QStringLiteral("PatientName")).toString(), entry.patientName);
        QCOMPARE(tags.value(QStringLiteral("SOPClassUID")).toString(), QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1"));

        // The modify: a second instance of the same series, marked as the correction.
        setTextOf(w, FindingsText, QStringLiteral("脑实质未见异常密度影。脑室系统不大。"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, ModifyCaseButton);
        rows = dicom::outboxRows(db, false);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].instanceNumber, 2);
        sender.kick();
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 15000);
        const QJsonObject first = tags;
        const QJsonObject second = tagsOf(m_pacs, instanceWithUid(m_pacs, rows[1].sopInstanceUid));
        QCOMPARE(second.value(QStringLiteral("SeriesInstanceUID")), first.value(QStringLiteral("SeriesInstanceUID")));
        QVERIFY(second.value(QStringLiteral("DocumentTitle")).toString().contains(QStringLiteral("更正")));
        QVERIFY(!first.value(QStringLiteral("DocumentTitle")).toString().contains(QStringLiteral("更正")));
        QVERIFY(!instanceWithUid(m_pacs, rows[0].sopInstanceUid).isEmpty());

        // The case rows' menu entry: a case whose report is there is not sent twice; one stored without printing is
        // sent on demand.
        const auto& commands = workspace::workspaceCommands();
        const auto command = std::find_if(commands.begin(), commands.end(), [](const workspace::WorkspaceCommand& c) {
            return c.text == QStringLiteral("发送报告到 PACS");
        });
        QVERIFY(command != commands.end());
        QVERIFY(command->onCaseRows);
        command->action({*w, caseId});
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("已经发送到 PACS")));
        QCOMPARE(dicom::outboxRows(db, false).size(), 2);
        setTextOf(w, PatientNameField, QStringLiteral("未打印的病人"));
        MessageBox::setNextAnswers({MessageBox::Yes});
        click(w, StoreCaseButton);
        const qint64 unprinted = w->caseOnScreen();
        QVERIFY(unprinted != caseId);
        QCOMPARE(dicom::outboxRows(db, false).size(), 2); // a store without printing sends nothing by itself
        command->action({*w, unprinted});
        QVERIFY(MessageBox::shownTexts().last().contains(QStringLiteral("已放入发送队列")));
        sender.kick();
        QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 3, 15000);
        rows = dicom::outboxRows(db, false);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[2].caseId, unprinted);
        const QJsonObject third = tagsOf(m_pacs, instanceWithUid(m_pacs, rows[2].sopInstanceUid));
        QCOMPARE(third.value(QStringLiteral("PatientName")).toString(), QStringLiteral("未打印的病人"));
        QVERIFY(third.value(QStringLiteral("StudyInstanceUID")) != first.value(QStringLiteral("StudyInstanceUID")));
    }

    // With the PACS down the object waits, with its reason and a growing pause, and arrives once when the PACS is
    // back. A send whose result was never recorded (the program killed between the PACS's answer and the record)
    // is sent again after its claim ends, with the same SOP Instance UID, and the PACS still holds one.
    void aPacsThatIsDownLosesNothing() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        const dicom::DicomSettings settings = pacsSettings(m_pacs);
        dicom::setCurrentSettings(settings);
        Report report;
        report.name = QStringLiteral("王五");
        report.filmNumber = QStringLiteral("F3001");
        report.bodyPart = QStringLiteral("胸部");
        report.templateName = QStringLiteral("胸片");
        const qint64 caseId =
            cases::insertCase(db, rs::testing::writeContext(), cases::withCasePlaceholders(report, FixedTodayText));
        const QByteArray pdf = dicom::evenPdf("%PDF-1.4\n% a page\n%%EOF\n");
        dicom::queueReport(db, caseId, report, pdf);
        const int before = instanceCount(m_pacs);

        QVERIFY(m_pacs.run(QStringLiteral("halt")));
        auto resume = qScopeGuard([&] { m_pacs.run(QStringLiteral("resume")); });
        QString error;
        QCOMPARE(
            dicom::sendDueNow(db, rs::testing::writeContext(), settings, QStringLiteral("ws1"), std::nullopt, &error),
            0);
        QVERIFY2(error.contains(QStringLiteral("无法连接")), qPrintable(error));
        QList<dicom::OutboxRow> rows = dicom::outboxRows(db, true);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].attempts, 1);
        QCOMPARE(rows[0].reason, error);
        QVERIFY(rows[0].claimedBy.isEmpty());
        // The failed send is in the audit trail with its reason, in the same transaction as the outbox's change.
        const store::AuditRow failed = store::auditRows(db, {}).back();
        QCOMPARE(failed.action, store::audit::PacsSend);
        const QJsonObject said = QJsonDocument::fromJson(failed.after->toUtf8()).object();
        QCOMPARE(said.value(QStringLiteral("结果")).toString(), QStringLiteral("失败"));
        QCOMPARE(said.value(QStringLiteral("说明")).toString(), error);
        // Not due again before its pause.
        QCOMPARE(dicom::sendDueNow(db, rs::testing::writeContext(), settings, QStringLiteral("ws1")), 0);
        QCOMPARE(dicom::outboxRows(db, true)[0].attempts, 1);
        QCOMPARE(dicom::pauseAfter(1, 30), 30);
        QCOMPARE(dicom::pauseAfter(3, 30), 120);
        QCOMPARE(dicom::pauseAfter(20, 30), 3600);

        resume.dismiss();
        QVERIFY(m_pacs.run(QStringLiteral("resume")));
        QTest::qWait(1100);
        QCOMPARE(dicom::sendDueNow(db, rs::testing::writeContext(), settings, QStringLiteral("ws1")), 1);
        QCOMPARE(instanceCount(m_pacs), before + 1);
        QCOMPARE(dicom::sendDueNow(db, rs::testing::writeContext(), settings, QStringLiteral("ws1")), 0);
        QCOMPARE(instanceCount(m_pacs), before + 1);
        QCOMPARE(dicom::outboxRows(db, true).size(), 0);

        // Claimed and delivered, the result never recorded.
        const qint64 row = dicom::queueReport(db, caseId, report, pdf);
        std::optional<dicom::ClaimedObject> claimed = dicom::claimDue(
            db, QStringLiteral("killed"), QDateTime::currentDateTimeUtc(), dicom::claimSeconds(settings));
        QVERIFY(claimed);
        QCOMPARE(claimed->id, row);
        QVERIFY(dicom::sendObject(settings, claimed->object).ok);
        QCOMPARE(instanceCount(m_pacs), before + 2);
        // Another workstation leaves it while the claim lasts, and sends it once the claim has run out.
        QCOMPARE(dicom::sendDueNow(db, rs::testing::writeContext(), settings, QStringLiteral("ws2")), 0);
        QTest::qWait(dicom::claimSeconds(settings) * 1000 + 200);
        QCOMPARE(dicom::sendDueNow(db, rs::testing::writeContext(), settings, QStringLiteral("ws2")), 1);
        QCOMPARE(instanceCount(m_pacs), before + 2);
        QString uid;
        dicom::encapsulatedPdf(dicom::outboxObject(db, row), &uid);
        QCOMPARE(uid, claimed->sopInstanceUid);
        QVERIFY(!instanceWithUid(m_pacs, uid).isEmpty());
    }

    // A workstation killed while it sends (here: waiting on a PACS that took the connection and never answers)
    // leaves its claim; once the claim has run out another sends the same object, with the same SOP Instance UID.
    void aSenderKilledMidSendLeavesTheObjectForLater() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        if (db.engine() == store::Engine::PostgreSql)
            QSKIP("the child program opens the database file");
        const dicom::DicomSettings settings = pacsSettings(m_pacs);
        dicom::setCurrentSettings(settings);
        Report report;
        report.name = QStringLiteral("孙八");
        const qint64 caseId =
            cases::insertCase(db, rs::testing::writeContext(), cases::withCasePlaceholders(report, FixedTodayText));
        const qint64 row = dicom::queueReport(db, caseId, report, dicom::evenPdf("%PDF-1.4\n%%EOF\n"));
        store::closeDatabase(); // one program at a time on the file

        QTcpServer silent; // accepts the association and never answers it
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QProcess child;
        child.start(QStringLiteral(RS_PACS_SENDER_CHILD),
                    {f.settings().databasePath, QStringLiteral("127.0.0.1"), QString::number(silent.serverPort())});
        QVERIFY(child.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 10000);
        const QString line = QString::fromUtf8(child.readLine()).trimmed();
        QVERIFY2(line.startsWith(QStringLiteral("claimed ")), qPrintable(line));
        const QString uid = line.mid(8);
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 5000); // the send is under way
        child.kill();
        QVERIFY(child.waitForFinished(5000));

        QList<dicom::OutboxRow> rows = dicom::outboxRows(store::OpenDatabase(), true);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].claimedBy, QStringLiteral("child"));
        QCOMPARE(rows[0].attempts, 0);
        QCOMPARE(rows[0].sopInstanceUid, uid);
        QCOMPARE(dicom::sendDueNow(store::OpenDatabase(), rs::testing::writeContext(), settings, QStringLiteral("ws1")),
                 0); // still claimed
        // Sent once the claim has run out (the macro's last look adds nothing: the row is sent by then).
        int sent = 0;
        QTRY_VERIFY_WITH_TIMEOUT((sent += dicom::sendDueNow(store::OpenDatabase(), rs::testing::writeContext(),
                                                            settings, QStringLiteral("ws1"))) > 0,
                                 20000);
        QCOMPARE(sent, 1);
        rows = dicom::outboxRows(store::OpenDatabase(), false);
        QCOMPARE(rows[0].id, row);
        QCOMPARE(rows[0].state, QStringLiteral("已发送"));
        QVERIFY(!instanceWithUid(m_pacs, uid).isEmpty());
    }

    // reportstation-admin pacs send --case ID sends a stored case's report once; pacs outbox lists it.
    void theAdminToolSendsAndLists() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        if (db.engine() == store::Engine::PostgreSql)
            QSKIP("the admin tool's own database settings are the file's here");
        dicom::setCurrentSettings(pacsSettings(m_pacs));
        Report report;
        report.name = QStringLiteral("钱七");
        report.filmNumber = QStringLiteral("F4001");
        const qint64 caseId =
            cases::insertCase(db, rs::testing::writeContext(), cases::withCasePlaceholders(report, FixedTodayText));
        store::closeDatabase(); // the admin tool opens the file itself
        auto admin = [&](const QStringList& args, QString* out) {
            QString input, output, errors;
            QTextStream in(&input), o(&output), e(&errors);
            const int status =
                admin::runAdmin(QStringList{QStringLiteral("--db"), f.settings().databasePath} + args, in, o, e);
            o.flush();
            e.flush();
            *out = output + errors;
            return status;
        };
        QString out;
        const QStringList send{QStringLiteral("pacs"), QStringLiteral("send"), QStringLiteral("--case"),
                               QString::number(caseId)};
        QCOMPARE(admin(send, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("已发送到 PACS")), qPrintable(out));
        QCOMPARE(admin(send, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("已经发送到 PACS，没有再发")), qPrintable(out));
        QCOMPARE(admin({QStringLiteral("pacs"), QStringLiteral("outbox"), QStringLiteral("--all")}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("病例 %1  第 1 份  已发送").arg(caseId)), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("等待发送：0 份。")));
        QCOMPARE(admin({QStringLiteral("pacs"), QStringLiteral("send"), QStringLiteral("--case"), QStringLiteral("x")},
                       &out),
                 2);
        const QList<dicom::OutboxRow> rows = dicom::outboxRows(store::OpenDatabase(), false);
        QCOMPARE(rows.size(), 1);
        const QJsonObject tags = tagsOf(m_pacs, instanceWithUid(m_pacs, rows[0].sopInstanceUid));
        QCOMPARE(tags.value(QStringLiteral("PatientID")).toString(), QStringLiteral("F4001"));
        QCOMPARE(tags.value(QStringLiteral("PatientName")).toString(), QStringLiteral("钱七"));
    }

    // On a server two workstations look at the outbox at once: the row one has locked is not the other's.
    void twoWorkstationsNeverClaimTheSameRow() {
        Fixture f;
        store::DbConnection& db = f.createDatabase();
        if (db.engine() != store::Engine::PostgreSql)
            QSKIP("one workstation per file");
        dicom::setCurrentSettings(pacsSettings(m_pacs));
        Report report;
        report.name = QStringLiteral("赵六");
        const qint64 caseId =
            cases::insertCase(db, rs::testing::writeContext(), cases::withCasePlaceholders(report, FixedTodayText));
        dicom::queueReport(db, caseId, report, dicom::evenPdf("%PDF-1.4\n%%EOF\n"));
        auto other = f.otherConnection();
        store::Transaction held(*other);
        auto c = other->select(QStringLiteral("select id from DICOM发送 for update"));
        QVERIFY(c->next());
        c.reset();
        QVERIFY(!dicom::claimDue(db, QStringLiteral("ws1"), QDateTime::currentDateTimeUtc(), 60));
    }
};

QTEST_MAIN(TestPacsSend)
#include "tst_pacs.moc"
