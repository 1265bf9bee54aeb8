// 工作量统计 driven as a department head drives it: opened from the main window's command table, 上月 and a
// grouping chosen, the table and chart read, the files saved; the admin tool's stats prints the window's table.

#include "app/windows.h"
#include "print/report_printer.h"
#include "stats/stats_window.h"
#include "stats_fixture.h"
#include "test_support.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"
#include "workspace/workspace_commands.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QProcess>
#include <QTableWidget>
#include <QTest>

using namespace rs;
using namespace rs::testing;
using rs::stats::StatsWindow;
using namespace rs::names::main_window;

namespace {

// The window's table as it shows it: the heading and every row's cells.
QList<QStringList> shownTable(StatsWindow* w) {
    // Row 0 of the result is the heading, so data rows start at index 1 and the 合计 row is last;
    // adminPrintsTheWindowsTable compares the admin tool's CSV lines against this same list, row
    // by row.
    auto* table = w->findChild<QTableWidget*>(QStringLiteral("statsTable"));
    QList<QStringList> rows;
    QStringList heading;
    for (int c = 0; c < table->columnCount(); ++c)
        heading << table->horizontalHeaderItem(c)->text();
    rows << heading;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table->columnCount(); ++c)
            row << table->item(r, c)->text();
        rows << row;
    }
    return rows;
}

// Waits at most 30 seconds and returns only standard output, decoded as UTF-8; if the program
// cannot start or does not finish, the text read so far (possibly empty) comes back, and the
// callers' contains checks then fail.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Each test slot builds its own Fixture and stores the stats cases afresh, so slots share no data;
// cleanup undoes the path choosers that some slots replace.
class TestStatsWindow : public QObject {
    Q_OBJECT

    // The window opened by its entry of the main window's command table (Ctrl+T), with 上月 and the grouping chosen.
    StatsWindow* openLastMonth(Fixture& f, const QString& grouping) {
        // The cases are stored before the program starts, so the window already has them to count
        // when it is first opened.
        store::DbConnection& db = f.createDatabase();
        storeStatsCases(db);
        app::registerWindows();
        workspace::MainWindow* main = workspace::startProgram();
        if (!main)
            return nullptr;
        // The entry is found by its shown text and must also carry Ctrl+T; a missing entry or
        // another shortcut returns nullptr, which the callers report through QVERIFY(w).
        const auto& commands = workspace::workspaceCommands();
        const auto entry = std::find_if(commands.begin(), commands.end(),
                                        [](const auto& c) { return c.text == QStringLiteral("工作量统计"); });
        if (entry == commands.end() || entry->shortcut != QKeySequence(Qt::CTRL | Qt::Key_T))
            return nullptr;
        entry->action({*main, 0});
        // The window is looked up among the main window's children by object name, so opening it
        // through the command must parent it there and show it.
        auto* w = main->findChild<StatsWindow*>(QStringLiteral("StatsWindow"));
        if (!w || !w->isVisible())
            return nullptr;
        choose(w, QStringLiteral("byBox"), grouping);
        choose(w, QStringLiteral("periodBox"), QStringLiteral("上月"));
        // Lets queued updates from the two choices run before the caller reads the table and
        // chart.
        QCoreApplication::processEvents();
        return w;
    }

private slots:
    // Runs after every slot: an empty chooser stops a later slot from writing into a previous
    // fixture's directory.
    void cleanup() {
        StatsWindow::setSavePathChooser({});
        print::setPdfPathChooser(print::PdfPathChooser());
    }

    void lastMonthByPhysician() {
        Fixture f;
        StatsWindow* w = openLastMonth(f, QStringLiteral("报告医师"));
        QVERIFY(w);
        QCOMPARE(textOf(w, QStringLiteral("fromEdit")), QStringLiteral("2026-11-01"));
        QCOMPARE(textOf(w, QStringLiteral("toEdit")), QStringLiteral("2026-11-30"));
        const QList<QStringList> shown = shownTable(w);
        // Six rows are the heading, four groups (one of them 未填写) and 合计; 王医生's 3 of the 7 counted
        // cases gives 3/7 = 42.9%.
        QCOMPARE(shown.size(), 6);
        QCOMPARE(shown[1], (QStringList{"王医生", "3", "42.9%", "1.0", "2.0", "66.7%", "0"}));
        QCOMPARE(shown[4].first(), QStringLiteral("未填写"));
        QCOMPARE(shown[5], (QStringList{"合计", "7", "100.0%", "1.0", "6.0", "60.0%", "2"}));
        QVERIFY(textOf(w, QStringLiteral("notesLabel"))
                    .contains(QStringLiteral("报告日期无法识别的病例（不计入上表）：1")));

        // The cases counted apart, listed on request.
        click(w, QStringLiteral("undatedButton"));
        auto* list = w->findChild<QTableWidget*>(QStringLiteral("undatedTable"));
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->rowCount(), 3);
        QCOMPARE(list->item(0, 1)->text(), QStringLiteral("丁四"));
        QCOMPARE(list->item(1, 3)->text(), QStringLiteral("--"));
        // A row opens its case in the main window (Enter, as a double-click does), where its dates can be mended.
        list->setCurrentCell(0, 1);
        // Enter on the current row, here row 0, must open that case: the main window's patient
        // name and number then match that row's cells.
        QTest::keyClick(list, Qt::Key_Return);
        auto* main = qobject_cast<workspace::MainWindow*>(w->parentWidget());
        QCOMPARE(textOf(main, PatientNameField), QStringLiteral("丁四"));
        QCOMPARE(textOf(main, NumberLabel), list->item(0, 0)->text());

        // Closed and opened again, it counts the cases stored meanwhile.
        w->close();
        // Stores one more copy of the first stats case; reopening must return the same window
        // object and recount, so the total rises from 7 to 8.
        cases::insertCase(f.db(), rs::testing::writeContext(), statsReport(StatsCases[0]));
        QCOMPARE(stats::showStatsWindow(*w->parentWidget()), w);
        QCOMPARE(shownTable(w).last().at(1), QStringLiteral("8"));

        // A wrong field is told and the table shown stays.
        setTextOf(w, QStringLiteral("fromEdit"), QStringLiteral("2026-12-31"));
        // Cleared first, so only the messages from this click are compared.
        MessageBox::shownTexts().clear();
        click(w, QStringLiteral("countButton"));
        QCOMPARE(MessageBox::shownTexts(), QStringList{QStringLiteral("起始日期不能晚于终止日期。")});
        QCOMPARE(shownTable(w).size(), 6);
    }

    // The table takes the width of its columns beside the chart, so that its last column is shown whole: a cross
    // table wider than half the window, and the plain table in a window narrowed to a small screen.
    void tableShowsItsLastColumn() {
        Fixture f;
        StatsWindow* w = openLastMonth(f, QStringLiteral("报告医师"));
        QVERIFY(w);
        auto* table = w->findChild<QTableWidget*>(QStringLiteral("statsTable"));
        // The last column passes only if it has a width and its right edge (viewport position plus
        // width) lies inside the viewport; a clipped or scrolled-off column fails.
        const auto lastColumnShown = [table] {
            const int last = table->columnCount() - 1;
            return table->columnWidth(last) > 0 &&
                   table->columnViewportPosition(last) + table->columnWidth(last) <= table->viewport()->width();
        };
        choose(w, QStringLiteral("thenBox"), QStringLiteral("影像分类"));
        // Crossing with 影像分类 widens the table from 7 to 10 columns; QTRY_VERIFY waits for the
        // layout to settle after the change.
        QCOMPARE(table->columnCount(), 10);
        QTRY_VERIFY(lastColumnShown());
        choose(w, QStringLiteral("thenBox"), QStringLiteral("无"));
        // At 1000 pixels wide the plain table must still show whole while the chart keeps at least
        // 300 pixels.
        w->resize(1000, w->height());
        QCOMPARE(table->columnCount(), 7);
        QTRY_VERIFY(lastColumnShown());
        QVERIFY(w->findChild<QWidget*>(QStringLiteral("statsChart"))->width() >= 300);
    }

    // The chart, rendered offscreen to PNG, holds a bar of each group's height in the bar colour, with space between.
    void chartHoldsABarForEachGroup() {
        Fixture f;
        StatsWindow* w = openLastMonth(f, QStringLiteral("影像分类"));
        QVERIFY(w);
        const QString png = f.path(QStringLiteral("图表.png"));
        // Returns the PNG path only for a suggestion ending in .png, and an empty path for
        // anything else.
        StatsWindow::setSavePathChooser([&](QWidget*, const QString& suggested, const QString&) {
            return suggested.endsWith(QStringLiteral(".png")) ? png : QString();
        });
        click(w, QStringLiteral("pngButton"));
        QImage image(png);
        QVERIFY(!image.isNull());

        QChart* chart = w->chart();
        const auto series = chart->series();
        QCOMPARE(series.size(), 1);
        auto* bars = qobject_cast<QBarSeries*>(series.first());
        QVERIFY(bars);
        QCOMPARE(bars->barSets().size(), 1);
        QBarSet* set = bars->barSets().first();
        QCOMPARE(set->count(), 3);
        // These three counts also sum to 7, the same total as the physician grouping.
        const qint64 counts[] = {4, 2, 1}; // CT, MR, X光
        auto* view = w->findChild<QChartView*>(QStringLiteral("statsChart"));
        // The PNG may be rendered at a different size from the view; for example, a 1600-pixel
        // image of an 800-pixel viewport gives scale 2, so view coordinates are doubled before
        // sampling.
        const double scale = double(image.width()) / view->viewport()->width();
        // Maps a point in value coordinates to the chart, then to the scene, then to the view, and
        // reads the PNG pixel there.
        auto pixelAt = [&](double x, double y) {
            const QPointF inChart = chart->mapToPosition(QPointF(x, y), bars);
            const QPointF inView = view->mapFromScene(chart->mapToScene(inChart));
            return image.pixelColor(int(inView.x() * scale), int(inView.y() * scale));
        };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(set->at(i), double(counts[i]));
            // Samples at a quarter of the bar's height, for CT (count 4) at y = 1.0, which lies
            // inside the bar; the next checks sample above the bar and halfway to the next bar.
            QCOMPARE(pixelAt(i, counts[i] / 4.0), set->color());
            QVERIFY(pixelAt(i, counts[i] + 0.5) != set->color()); // above the bar
            QVERIFY(pixelAt(i + 0.5, 0.2) != set->color());       // between two bars
        }

        // A time grouping: a line through every week of the period.
        choose(w, QStringLiteral("byBox"), QStringLiteral("周"));
        auto* line = qobject_cast<QLineSeries*>(w->chart()->series().value(0));
        QVERIFY(line);
        QList<double> points;
        for (const QPointF& p : line->points())
            points << p.y();
        // November 2026 touches six weeks, starting on the Mondays from 26 October to 30 November;
        // the six points sum to 7, the month's count.
        QCOMPARE(points, (QList<double>{0, 3, 1, 2, 0, 1}));
        // Each week at its Monday: week 44 of 2026 began on 26 October.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(line->points().first().x())).date(), QDate(2026, 10, 26));
    }

    void savesTheFiles() {
        Fixture f;
        StatsWindow* w = openLastMonth(f, QStringLiteral("报告医师"));
        QVERIFY(w);
        choose(w, QStringLiteral("thenBox"), QStringLiteral("影像分类"));
        QStringList suggestions;
        // Both choosers record the suggested file name and redirect it into the fixture directory,
        // so suggestions lists the names in click order.
        StatsWindow::setSavePathChooser([&](QWidget*, const QString& suggested, const QString&) {
            suggestions << QFileInfo(suggested).fileName();
            return f.path(QFileInfo(suggested).fileName());
        });
        print::setPdfPathChooser([&](QWidget*, const QString& suggested) {
            suggestions << QFileInfo(suggested).fileName();
            return f.path(QFileInfo(suggested).fileName());
        });
        // The click order here fixes the order of the expected names below.
        for (const char* button : {"xlsxButton", "csvButton", "chartPdfButton", "pdfButton"})
            click(w, QString::fromLatin1(button));
        QCOMPARE(suggestions,
                 (QStringList{"工作量统计-2026-11-01至2026-11-30.xlsx", "工作量统计-2026-11-01至2026-11-30.csv",
                              "工作量统计图-2026-11-01至2026-11-30.pdf", "工作量统计-2026-11-01至2026-11-30.pdf"}));
        for (const QString& name : suggestions)
            QVERIFY2(QFileInfo(f.path(name)).size() > 0, qPrintable(name));

        // The page: A4, the table's Chinese intact.
        const QString page = f.path(suggestions.last());
        // pdfinfo and pdftotext are run by name, so they must be found on the path; pdftotext
        // writes the page's text to standard output ("-").
        QVERIFY(run(QStringLiteral("pdfinfo"), {page}).contains(QStringLiteral("(A4)")));
        const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), page, QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("按报告医师 × 影像分类")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("王医生")));
        QVERIFY(text.contains(QStringLiteral("合计")));
    }

    // The admin tool's stats prints the same table as the window.
    void adminPrintsTheWindowsTable() {
        if (onServer())
            QSKIP("the admin tool reaches the file here; its server settings are the admin tests' part");
        Fixture f;
        StatsWindow* w = openLastMonth(f, QStringLiteral("报告医师"));
        QVERIFY(w);
        choose(w, QStringLiteral("thenBox"), QStringLiteral("影像分类"));
        // The tool is pointed at an empty settings file through the environment, so it starts with
        // no settings of its own and reaches the database through --db.
        const QString settings = f.path(QStringLiteral("empty.ini"));
        QFile(settings).open(QIODevice::WriteOnly);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REPORTSTATION_CONFIG"), settings);
        p.setProcessEnvironment(env);
        // The start date is given as 2026/11/1, yet the heading must show 2026-11-01: the tool
        // must read that form and print the date in the window's form.
        p.start(QStringLiteral(ADMIN_BINARY),
                {QStringLiteral("--db"), f.settings().databasePath, QStringLiteral("stats"), QStringLiteral("--from"),
                 QStringLiteral("2026/11/1"), QStringLiteral("--to"), QStringLiteral("2026-11-30"),
                 QStringLiteral("--by"), QStringLiteral("physician"), QStringLiteral("--then"),
                 QStringLiteral("modality"), QStringLiteral("--format"), QStringLiteral("csv")});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        // The output begins with a UTF-8 byte order mark, which is dropped before splitting the
        // lines on CRLF.
        QVERIFY(out.startsWith("\xEF\xBB\xBF"));
        QStringList lines = QString::fromUtf8(out.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.takeFirst(), QStringLiteral("工作量统计 2026-11-01 至 2026-11-30 按报告医师 × 影像分类"));
        const QList<QStringList> shown = shownTable(w);
        // After the title line, each CSV line must equal one row of the window's table, heading
        // included, joined by commas; the undated note follows the rows.
        for (const QStringList& row : shown)
            QCOMPARE(lines.takeFirst(), row.join(u','));
        QCOMPARE(lines.first(), QStringLiteral("报告日期无法识别的病例（不计入上表）：1"));

        // doctor is not an accepted --by value: the tool must exit with 2 and name the allowed
        // values on standard error.
        p.start(QStringLiteral(ADMIN_BINARY),
                {QStringLiteral("--db"), f.settings().databasePath, QStringLiteral("stats"), QStringLiteral("--from"),
                 QStringLiteral("2026-11-01"), QStringLiteral("--to"), QStringLiteral("2026-11-30"),
                 QStringLiteral("--by"), QStringLiteral("doctor")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("--by 只能是")));
    }
};

QTEST_MAIN(TestStatsWindow)
#include "tst_stats_window.moc"
