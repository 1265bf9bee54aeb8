// Printing from the main window through a real CUPS print server: the throw-away server that CTest starts
// (scripts/cups-server), whose default printer files each job it prints as a PDF file.

#include "app/windows.h"
#include "cases/case_records.h"
#include "pdf_text.h"
#include "print/report_printer.h"
#include "test_support.h"
#include "widgets/paged_list_names.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

using namespace rs;
using namespace rs::testing;
using rs::workspace::MainWindow;
using namespace rs::names::main_window;
using rs::names::paged_list::rowLabel;

namespace {

constexpr double Tolerance = 1; // points, for the page sizes read back

// The report's controls whose texts must survive a failed print.
const QStringList ReportControls{HospitalBox,     ModalityLabel,   NumberLabel,     FilmNumberField, PatientNameField,
                                 SexBox,          AgeBox,          ExamDateField,   BodyPartBox,     ClinicalDoctorBox,
                                 FindingsText,    DiagnosisText,   AdviceText,      ReporterBox,     ReviewerBox,
                                 ReviewDateField, ReportDateField, TemplateNameBox, rowLabel(0)};

QStringList textsOf(QWidget* w) {
    QStringList texts;
    for (const QString& name : ReportControls)
        texts << name + u'=' + textOf(w, name);
    return texts;
}

QString repeated(const QString& pool, int n) {
    QString text;
    for (int i = 0; i < n; ++i)
        text += pool.at(i % pool.size());
    return text;
}

} // namespace

class TestPrintServer : public QObject {
    Q_OBJECT

    QString m_state;
    QString m_script;
    QString m_printer;
    QString m_out;
    bool m_halted = false;
    bool m_rejecting = false;

    // Runs a program to its end; false (with what it said) when it fails.
    static bool run(const QString& program, const QStringList& arguments, QString* output) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, arguments);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        *output = program + u' ' + arguments.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(p.readAll());
        return ok;
    }

    // The test's print server: "halt" or "resume" (scripts/cups-server).
    bool server(const QString& action) {
        QString output;
        const bool ok = run(m_script, {action, m_state}, &output);
        if (!ok)
            qWarning("%s", qPrintable(output));
        return ok;
    }

    // A CUPS administration tool (lpadmin, cupsreject, cupsaccept) on the test's server.
    static bool admin(const QString& program, const QStringList& arguments) {
        QString output;
        const bool ok = run(program, arguments, &output);
        if (!ok)
            qWarning("%s", qPrintable(output));
        return ok;
    }

    QStringList jobFiles() const {
        return QDir(m_out).entryList({QStringLiteral("job-*.pdf")}, QDir::Files, QDir::Name);
    }

    // The one job that the printer files after `before`, once it is there.
    QString nextJob(const QStringList& before) const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            QStringList now = jobFiles();
            for (const QString& b : before)
                now.removeAll(b);
            if (now.size() == 1)
                return QDir(m_out).filePath(now.front());
            if (now.size() > 1)
                return QString();
            QTest::qWait(100);
        }
        return QString();
    }

    MainWindow* start(Fixture& f) {
        auto& db = f.createDatabase();
        addDirectoryEntry(db, store::schema::HospitalsTable, QStringLiteral("医院名称"),
                          QStringLiteral("市第一人民医院"));
        app::registerWindows();
        return workspace::startProgram();
    }
    void fill(MainWindow* w, bool fullSections) {
        setTextOf(w, PatientNameField, QStringLiteral("欧阳明月"));
        setTextOf(w, SexBox, QStringLiteral("女"));
        setTextOf(w, AgeBox, QStringLiteral("52岁"));
        setTextOf(w, FilmNumberField, QStringLiteral("F2026-120042"));
        setTextOf(w, BodyPartBox, QStringLiteral("腹部"));
        setTextOf(w, TemplateNameBox, QStringLiteral("上腹部彩超"));
        setTextOf(w, ClinicalDoctorBox, QStringLiteral("司马长风"));
        setTextOf(w, ReporterBox, QStringLiteral("诸葛青云"));
        setTextOf(w, ReviewerBox, QStringLiteral("上官飞燕"));
        const int n = fullSections ? 84 : 30;
        setTextOf(w, FindingsText, repeated(QStringLiteral("肝脏形态大小正常，包膜光整，实质回声均匀。"), n));
        setTextOf(w, DiagnosisText, repeated(QStringLiteral("肝胆胰脾未见明显异常，请结合临床。"), n));
        setTextOf(w, AdviceText, repeated(QStringLiteral("建议三个月后复查，如有不适随诊。"), n));
    }

    // Prints with the button of `paper`, declines to store, and gives the PDF file the printer made of the job.
    QString printAndDecline(MainWindow* w, print::Paper paper) {
        const QStringList before = jobFiles();
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::No});
        click(w, paper == print::Paper::A4 ? PrintA4Button : PrintB5Button);
        if (MessageBox::shownTexts() != QStringList{"真的要打印吗？！", "打印完毕，是否要存储该病例？！"}) {
            qWarning("%s", qPrintable(MessageBox::shownTexts().join(u'|')));
            return QString();
        }
        return nextJob(before);
    }

private slots:
    void initTestCase() {
        m_state = qEnvironmentVariable("RS_TEST_CUPS_STATE");
        m_script = qEnvironmentVariable("RS_TEST_CUPS_SCRIPT");
        QVERIFY2(!m_state.isEmpty() && QFile::exists(m_state) && QFile::exists(m_script),
                 "the test's print server is not running; CTest starts it (the fixture cups_server_start, "
                 "scripts/cups-server start STATE) and names it in RS_TEST_CUPS_STATE");
        QSettings state(m_state, QSettings::IniFormat);
        const QString socket = state.value(QStringLiteral("server/socket")).toString();
        m_printer = state.value(QStringLiteral("server/printer")).toString();
        m_out = state.value(QStringLiteral("server/out")).toString();
        QVERIFY2(QFile::exists(socket) && !m_printer.isEmpty() && QDir(m_out).exists(), qPrintable(m_state));
        // Only the test's server and its settings, never the machine's default printer or CUPS settings.
        qputenv("CUPS_SERVER", socket.toLocal8Bit());
        qputenv("CUPS_SERVERROOT", state.value(QStringLiteral("server/serverroot")).toString().toLocal8Bit());
        qunsetenv("PRINTER");
        qunsetenv("LPDEST");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(),
                 "pdftotext (poppler-utils) reads the printed pages back");
    }

    void cleanup() {
        if (m_halted)
            QVERIFY(server(QStringLiteral("resume")));
        m_halted = false;
        if (m_rejecting)
            QVERIFY(admin(QStringLiteral("cupsaccept"), {m_printer}));
        m_rejecting = false;
        // The printer as the server installed it: A4, portrait.
        QVERIFY(admin(QStringLiteral("lpadmin"),
                      {QStringLiteral("-p"), m_printer, QStringLiteral("-o"), QStringLiteral("PageSize=A4"),
                       QStringLiteral("-o"), QStringLiteral("orientation-requested-default=3")}));
    }

    void printsOnThePrintersPaper_data() {
        QTest::addColumn<print::Paper>("paper");
        QTest::addColumn<QString>("pageSize");  // the printer's default paper (its PPD's PageSize)
        QTest::addColumn<bool>("landscape");    // its default orientation
        QTest::addColumn<bool>("fullSections"); // every section at its two lines, as on the fullest page
        QTest::addColumn<QSizeF>("sheet");      // the printed page, points
        QTest::addColumn<int>("sheets");

        const QSizeF a4(595, 842);
        const QSizeF letter(612, 792);
        // The printer's paper, whatever the button; the printer's printable area (the whole sheet here) from the
        // top. The fullest A4 page (818 pt of lines) overruns a Letter sheet (792 pt) and continues on the next; a
        // landscape A4 page (595 pt high) takes two sheets for any report.
        const QString A4 = QStringLiteral("A4");
        const QString Letter = QStringLiteral("Letter");
        QTest::newRow("A4 on A4") << print::Paper::A4 << A4 << false << true << a4 << 1;
        QTest::newRow("B5 on A4") << print::Paper::B5 << A4 << false << true << a4 << 1;
        QTest::newRow("B5 on Letter") << print::Paper::B5 << Letter << false << false << letter << 1;
        QTest::newRow("A4 on Letter") << print::Paper::A4 << Letter << false << true << letter << 2;
        QTest::newRow("A4 on landscape A4") << print::Paper::A4 << A4 << true << false << a4.transposed() << 2;
    }

    void printsOnThePrintersPaper() {
        QFETCH(print::Paper, paper);
        QFETCH(QString, pageSize);
        QFETCH(bool, landscape);
        QFETCH(bool, fullSections);
        QFETCH(QSizeF, sheet);
        QFETCH(int, sheets);

        QVERIFY(admin(QStringLiteral("lpadmin"),
                      {QStringLiteral("-p"), m_printer, QStringLiteral("-o"), QStringLiteral("PageSize=") + pageSize,
                       QStringLiteral("-o"),
                       QStringLiteral("orientation-requested-default=") + (landscape ? u'4' : u'3')}));
        Fixture f;
        MainWindow* w = start(f);
        if (paper == print::Paper::A4)
            click(w, PrintA4Lock);
        fill(w, fullSections);
        const QString pdf = printAndDecline(w, paper);
        // The report as printed: the fields as typed, with the number the case will get.
        const QStringList expected = expectedLines(print::layoutReport(cases::printedFields(w->report()), paper));

        QVERIFY2(!pdf.isEmpty(), "the printer filed no job");
        const PdfText text = readWords(pdf);
        QCOMPARE(text.pages.size(), sheets);
        for (const QSizeF& page : text.pages) {
            QVERIFY2(qAbs(page.width() - sheet.width()) < Tolerance && qAbs(page.height() - sheet.height()) < Tolerance,
                     qPrintable(QStringLiteral("%1 x %2").arg(page.width()).arg(page.height())));
        }
        // Every line of the layout, in order, nothing dropped and nothing added.
        QCOMPARE(readLines(pdf), expected);
        // The findings heading stands at column 6, five columns of 6 pt from the printable area's left edge, which
        // is the sheet's edge on this printer, at the size it was set in: the page was made for this sheet, not
        // made for another one and fitted. (A turned page reports its words turned.)
        const auto heading = std::find_if(text.words.begin(), text.words.end(),
                                          [](const Word& word) { return word.text == u"影像表现:"; });
        QVERIFY(heading != text.words.end());
        const bool turned = heading->box.height() > heading->box.width();
        const double x = turned ? text.pages.at(heading->page).width() - heading->box.bottom() : heading->box.left();
        const double height = turned ? heading->box.width() : heading->box.height();
        QVERIFY2(qAbs(x - 5 * 6) < 0.5, qPrintable(QString::number(x)));
        QVERIFY2(qAbs(height - 12.5625) < 0.5, qPrintable(QString::number(height))); // AR PL UMing at 12 pt
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 0);
    }

    void refusedOrUnreachable_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");

        QTest::newRow("printer not accepting jobs")
            << "reject"
            << "^打印失败：打印机“reportstation-pdf”没有接受打印作业（.+），报告没有打印。问题解决后可再次打印。$";
        QTest::newRow("print server stopped")
            << "halt"
            << "^打印失败：无法连接本机的打印服务，报告没有送到打印机“reportstation-pdf”。问题解决后可再次打印。$";
    }

    void refusedOrUnreachable() {
        QFETCH(QString, fault);
        QFETCH(QString, message);

        Fixture f;
        MainWindow* w = start(f);
        fill(w, false);
        // The day's first report prints.
        QVERIFY(!printAndDecline(w, print::Paper::B5).isEmpty());

        if (fault == u"reject") {
            QVERIFY(admin(QStringLiteral("cupsreject"), {m_printer}));
            m_rejecting = true;
        } else {
            QVERIFY(server(QStringLiteral("halt")));
            m_halted = true;
        }
        const QStringList before = jobFiles();
        const QStringList screen = textsOf(w);
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(w, PrintB5Button);

        // Said, naming the printer; no question to store; the report stays on screen as it was.
        const QStringList shown = MessageBox::shownTexts();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.front(), QStringLiteral("真的要打印吗？！"));
        QVERIFY2(QRegularExpression(message).match(shown.back()).hasMatch(), qPrintable(shown.back()));
        qInfo("%s", qPrintable(shown.back()));
        QCOMPARE(textsOf(w), screen);
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例")), 0);

        // Once the printer takes jobs again, the same report prints and is stored.
        if (fault == u"reject") {
            QVERIFY(admin(QStringLiteral("cupsaccept"), {m_printer}));
            m_rejecting = false;
        } else {
            QVERIFY(server(QStringLiteral("resume")));
            m_halted = false;
        }
        QCOMPARE(jobFiles(), before);
        MessageBox::shownTexts().clear();
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Yes, MessageBox::Ok});
        click(w, PrintB5Button);
        QCOMPARE(MessageBox::shownTexts(),
                 (QStringList{"真的要打印吗？！", "打印完毕，是否要存储该病例？！", "存储完毕！"}));
        const QString pdf = nextJob(before);
        QVERIFY2(!pdf.isEmpty(), "the printer filed no job");
        QVERIFY(readLines(pdf).join(QString()).contains(QStringLiteral("欧阳明月")));
        QCOMPARE(f.db().scalar(QStringLiteral("select count(*) from X光病例 where 姓名='欧阳明月'")), 1);
    }
};

QTEST_MAIN(TestPrintServer)
#include "tst_print_server.moc"
