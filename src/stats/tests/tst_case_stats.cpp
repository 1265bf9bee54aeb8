// The statistics of a small archive counted by hand: every grouping, turnaround, the cross table, dates that cannot
// be read, an empty period; the side table's figures against a read of the case table through changes and a
// reindex under way; the spreadsheet and CSV files read back.

#include "cases/case_records.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "search/index_terms.h"
#include "search/search_tables.h"
#include "stats/case_stats.h"
#include "stats/stats_export.h"
#include "stats_fixture.h"
#include "test_database.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace rs;
using namespace rs::stats;

namespace {

// The November 2026 period holds seven of the fixture's reports; the other three fall outside it
// or have a report date that cannot be read.
const QDate NovFirst(2026, 11, 1), NovLast(2026, 11, 30);

// A query over the whole of November grouped by `by`. `then` defaults to None, which the
// single-grouping tests use.
StatsQuery november(Grouping by, Grouping then = Grouping::None) {
    return {NovFirst, NovLast, by, then};
}

using Counts = QList<QPair<QString, qint64>>;

// Keeps each row's key and count in the table's own order, so a comparison also checks the
// ordering. The total lives apart in `t.total` and is not included.
Counts countsOf(const StatsTable& t) {
    Counts counts;
    for (const StatsRow& r : t.rows)
        counts << qMakePair(r.key, r.count);
    return counts;
}

// Days of November with the given counts, every other day with none.
Counts novemberDays(const QMap<int, qint64>& counted) {
    // The Day grouping lists all 30 days. `counted.value(d)` gives 0 for a day missing from the
    // map, so {5: 1} yields ("2026-11-05", 1) and ("2026-11-01", 0).
    Counts days;
    for (int d = 1; d <= 30; ++d)
        days << qMakePair(QDate(2026, 11, d).toString(QStringLiteral("yyyy-MM-dd")), counted.value(d));
    return days;
}

// The cells of a sheet: "B4" → its text (a shared string) or its number, and whether it is a number.
struct SheetCell {
    QString text;
    bool number = false;
};
// Reads two members of the xlsx archive through the external unzip tool, so the test needs it on
// the path. The shared strings are read first because a cell of type "s" holds an index into that
// list.
QHash<QString, SheetCell> readSheet(const QString& xlsx) {
    auto unzip = [&](const QString& member) {
        QProcess p;
        // `unzip -p` writes the member to standard output. The wait is bounded at 30 seconds, and
        // if nothing is produced the returned hash stays empty, so the comparisons fail.
        p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, member});
        p.waitForFinished(30000);
        return p.readAllStandardOutput();
    };
    // Filled in document order, so an entry's position is the index that "s" cells store.
    QStringList shared;
    QXmlStreamReader strings(unzip(QStringLiteral("xl/sharedStrings.xml")));
    while (!strings.atEnd())
        if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == QLatin1String("si"))
            shared << strings.readElementText(QXmlStreamReader::IncludeChildElements);
    QHash<QString, SheetCell> cells;
    QXmlStreamReader sheet(unzip(QStringLiteral("xl/worksheets/sheet1.xml")));
    QString ref, type;
    while (!sheet.atEnd()) {
        if (sheet.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The reference and type of the latest `<c>` are kept so that the `<v>` that follows is
        // filed under that cell. For example, `<c r="B4" t="s"><v>2</v></c>` becomes shared[2] as
        // text, while `<c r="C4"><v>3</v></c>` becomes the number "3".
        if (sheet.name() == QLatin1String("c")) {
            ref = sheet.attributes().value(QStringLiteral("r")).toString();
            type = sheet.attributes().value(QStringLiteral("t")).toString();
        } else if (sheet.name() == QLatin1String("v")) {
            const QString v = sheet.readElementText();
            // An index past the end of the shared list gives an empty text rather than failing.
            cells.insert(ref,
                         type == QLatin1String("s") ? SheetCell{shared.value(v.toInt()), false} : SheetCell{v, true});
        }
    }
    return cells;
}

// Turns a 0-based row and column into a reference of one letter and a row number. For example, (2,
// 1) gives "B3". Only columns A to Z can be named, which is enough for these tables.
QString cellRef(int row, int column) {
    return QString(QChar(u'A' + column)) + QString::number(row + 1);
}

} // namespace

// Each test builds its own archive in a fresh folder, so changes made by one test never reach
// another.
class TestCaseStats : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the archive folders 1, 2, … within the temporary directory.
    int m_made = 0;

    // A database of its own on the test engine holding the fixture's cases.
    struct Archive {
        // `db` is declared after `base`, so it is destroyed first, before the test database it
        // belongs to.
        std::unique_ptr<testing::TestDatabase> base;
        std::unique_ptr<store::DbConnection> db;
        std::vector<qint64> ids;
    };
    // Creates the folder, a database in it, the schema, and then the fixture's cases. `ids`
    // follows the fixture order, so ids[3] is 丁四 and ids[8] is 壬九.
    Archive archive() {
        Archive a;
        const QString folder = m_dir.filePath(QString::number(++m_made));
        QDir().mkpath(folder);
        a.base = std::make_unique<testing::TestDatabase>(folder);
        a.db = a.base->create();
        store::createSchema(*a.db);
        a.ids = testing::storeStatsCases(*a.db);
        return a;
    }

private slots:
    // Each row pairs a date text with the date it must read as. An invalid QDate marks text that
    // must be refused, including a day the calendar lacks.
    void readsTheDateFormsOfEveryVersion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        const QDate jan5(2026, 1, 5);
        QTest::newRow("program") << "2026-01-05" << jan5;
        QTest::newRow("slashes") << "2026/1/5" << jan5;
        QTest::newRow("short dashes") << "2026-1-5" << jan5;
        QTest::newRow("chinese") << "2026年1月5日" << jan5;
        QTest::newRow("full-width, blanks") << " ２０２６/１/５ " << jan5;
        QTest::newRow("placeholder") << "--" << QDate();
        QTest::newRow("words") << "不详" << QDate();
        QTest::newRow("no such day") << "2026-02-30" << QDate();
    }
    void readsTheDateFormsOfEveryVersion() {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        // `value_or(QDate())` turns "no date" into an invalid QDate, so the refused rows compare
        // the same way as the readable ones.
        QCOMPARE(search::parseCaseDate(text).value_or(QDate()), date);
    }

    // Current periods end on the given day, while past periods are whole calendar ranges. From 15
    // January, the previous month and year fall in 2025.
    void quickPeriods() {
        const QDate dec12(2026, 12, 12), jan15(2026, 1, 15);
        using P = std::pair<QDate, QDate>;
        QCOMPARE(quickPeriod(QuickPeriod::ThisMonth, dec12), P(QDate(2026, 12, 1), dec12));
        QCOMPARE(quickPeriod(QuickPeriod::LastMonth, dec12), P(NovFirst, NovLast));
        QCOMPARE(quickPeriod(QuickPeriod::LastMonth, jan15), P(QDate(2025, 12, 1), QDate(2025, 12, 31)));
        QCOMPARE(quickPeriod(QuickPeriod::ThisQuarter, dec12), P(QDate(2026, 10, 1), dec12));
        QCOMPARE(quickPeriod(QuickPeriod::ThisQuarter, jan15), P(QDate(2026, 1, 1), jan15));
        QCOMPARE(quickPeriod(QuickPeriod::ThisYear, dec12), P(QDate(2026, 1, 1), dec12));
        QCOMPARE(quickPeriod(QuickPeriod::LastYear, jan15), P(QDate(2025, 1, 1), QDate(2025, 12, 31)));
    }

    // An empty message means the query can be counted. An unknown option name gives an empty
    // grouping.
    void refusesWrongQueries() {
        QVERIFY(queryProblem(november(Grouping::Reporter)).isEmpty());
        QCOMPARE(queryProblem({NovLast, NovFirst, Grouping::Reporter, Grouping::None}),
                 QStringLiteral("起始日期不能晚于终止日期。"));
        QCOMPARE(queryProblem(november(Grouping::Modality, Grouping::Modality)),
                 QStringLiteral("第二分组不能与第一分组相同。"));
        // A missing start date is refused as well; only the presence of a message is checked, not
        // its text.
        QVERIFY(!queryProblem({QDate(), NovLast, Grouping::Reporter, Grouping::None}).isEmpty());
        QCOMPARE(groupingFromOption(QStringLiteral("body-part")), Grouping::BodyPart);
        QVERIFY(!groupingFromOption(QStringLiteral("doctor")));
    }

    // Each grouping's groups and counts, in their order, from the side table and from the case table alike.
    void countsEachGrouping_data() {
        // The grouping is stored as an int and cast back to Grouping in the test.
        QTest::addColumn<int>("grouping");
        QTest::addColumn<Counts>("counts");
        const QString notFilled = NotFilled;
        QTest::newRow("reporter") << int(Grouping::Reporter)
                                  << Counts{{"王医生", 3}, {"李医生", 2}, {"赵医生", 1}, {notFilled, 1}};
        QTest::newRow("reviewer") << int(Grouping::Reviewer)
                                  << Counts{{"李医生", 3}, {"王医生", 2}, {"赵医生", 1}, {notFilled, 1}};
        QTest::newRow("modality") << int(Grouping::Modality) << Counts{{"CT", 4}, {"MR", 2}, {"X光", 1}};
        QTest::newRow("body part") << int(Grouping::BodyPart)
                                   << Counts{{"胸部", 3}, {"腹部", 2}, {"头部", 1}, {notFilled, 1}};
        QTest::newRow("hospital") << int(Grouping::Hospital)
                                  << Counts{{"第一医院", 3}, {"第二医院", 3}, {notFilled, 1}};
        QTest::newRow("month") << int(Grouping::Month) << Counts{{"2026-11", 7}};
        // 1 November 2026 is a Sunday: the last day of ISO week 44.
        QTest::newRow("week") << int(Grouping::Week) << Counts{{"2026-W44", 0}, {"2026-W45", 3}, {"2026-W46", 1},
                                                               {"2026-W47", 2}, {"2026-W48", 0}, {"2026-W49", 1}};
        QTest::newRow("day") << int(Grouping::Day) << novemberDays({{5, 1}, {7, 2}, {10, 1}, {20, 2}, {30, 1}});
    }
    // Every grouping totals 7: the November reports 1, 2, 3, 4, 5, 6 and 10 with readable report
    // dates. The hospital "x" of case 5 lands in NotFilled.
    void countsEachGrouping() {
        QFETCH(int, grouping);
        QFETCH(Counts, counts);
        Archive a = archive();
        const StatsQuery q = november(Grouping(grouping));
        const StatsTable t = computeStats(*a.db, q);
        QCOMPARE(countsOf(t), counts);
        QCOMPARE(t.total.count, 7);
        // The same figures must come from the side table and from a scan of the case table.
        QCOMPARE(tableCells(computeStatsByScan(*a.db, q)), tableCells(t));
    }

    // For 王医生, the days are 0, 2 and 1, giving a median of 1, a 90% value of 2, and 2 of 3 within
    // one day. The total's days are 0, 1, 1, 2 and 6: median 1, 90% value 6, and 3 of 5 (60%)
    // within a day.
    void turnaroundAndShares() {
        Archive a = archive();
        using Row = QStringList;
        const QList<QStringList> cells = tableCells(computeStats(*a.db, november(Grouping::Reporter)));
        QCOMPARE(cells,
                 (QList<QStringList>{
                     Row{"报告医师", "病例数", "占比", "周转中位数(天)", "周转90%分位(天)", "≤1天占比", "未计周转"},
                     Row{"王医生", "3", "42.9%", "1.0", "2.0", "66.7%", "0"},
                     Row{"李医生", "2", "28.6%", "1.0", "1.0", "100.0%", "1"},
                     Row{"赵医生", "1", "14.3%", "-", "-", "-", "1"},
                     Row{"未填写", "1", "14.3%", "6.0", "6.0", "0.0%", "0"},
                     Row{"合计", "7", "100.0%", "1.0", "6.0", "60.0%", "2"},
                 }));
        // An even count: the mean of the two middle values (1 and 6 days).
        const StatsTable modality = computeStats(*a.db, november(Grouping::Modality));
        QCOMPARE(modality.rows[1].key, QStringLiteral("MR"));
        // The MR cases 丙三 and 己六 took 1 and 6 days.
        QCOMPARE(modality.rows[1].turnaround.median, 3.5);
        QCOMPARE(modality.rows[1].turnaround.percentile90, 6);
    }

    // Rows keep the first grouping's order. Each row's cells count its cases per column: 王医生 has
    // CT for 甲一 and 乙二 and MR for 丙三, giving {2, 1, 0}.
    void crossTable() {
        Archive a = archive();
        const StatsTable t = computeStats(*a.db, november(Grouping::Reporter, Grouping::Modality));
        QCOMPARE(t.columns, (QStringList{"CT", "MR", "X光"}));
        QCOMPARE(t.rows.size(), size_t(4));
        const std::vector<std::vector<qint64>> cells = {{2, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 1, 0}};
        for (size_t i = 0; i < cells.size(); ++i)
            QCOMPARE(t.rows[i].cells, cells[i]);
        QCOMPARE(t.total.cells, (std::vector<qint64>{4, 2, 1}));
        // Row 0 of the cells is the heading. After the per-column counts come the row's own count
        // and the usual figures.
        QCOMPARE(tableCells(t)[1], (QStringList{"王医生", "2", "1", "0", "3", "42.9%", "1.0", "2.0", "66.7%", "0"}));
        QCOMPARE(tableTitle(t), QStringLiteral("工作量统计 2026-11-01 至 2026-11-30 按报告医师 × 影像分类"));
        // Time as the columns: every week of the period, also those without a case.
        const StatsTable weeks = computeStats(*a.db, november(Grouping::Modality, Grouping::Week));
        QCOMPARE(weeks.columns.size(), 6);
        // The CT reports fall on 5 and 7 November (W45), 10 November (W46) and 20 November (W47).
        QCOMPARE(weeks.rows[0].cells, (std::vector<qint64>{0, 2, 1, 1, 0, 0}));
        QCOMPARE(tableCells(computeStatsByScan(*a.db, november(Grouping::Modality, Grouping::Week))),
                 tableCells(weeks));
    }

    // 壬九's report date "--" makes it undated. 丁四 (exam date 不详) and 癸十 (examined after its report)
    // are counted but have no turnaround.
    void countsApartTheUnreadableDates() {
        Archive a = archive();
        const StatsTable t = computeStats(*a.db, november(Grouping::Modality));
        QCOMPARE(t.undatedReports, 1);
        QCOMPARE(t.total.withoutTurnaround, 2);
        QCOMPARE(tableNotes(t), (QStringList{"报告日期无法识别的病例（不计入上表）：1",
                                             "检查日期无法识别或晚于报告日期、未计周转的病例：2"}));
        std::vector<qint64> listed;
        for (const UndatedCase& u : undatedCases(*a.db, t.query))
            listed.push_back(u.id);
        // The list joins both kinds of case, in the fixture's order, which is the order of their
        // ids here.
        QCOMPARE(listed, (std::vector<qint64>{a.ids[3], a.ids[8], a.ids[9]}));
        const UndatedCase first = undatedCases(*a.db, t.query).front();
        QCOMPARE(first.name, QStringLiteral("丁四"));
        // The unreadable text is shown as it was written.
        QCOMPARE(first.examDate, QStringLiteral("不详"));
    }

    // With no cases, the total row still appears with zeros, and turnaround shows "-".
    void emptyPeriod() {
        Archive a = archive();
        const StatsTable t = computeStats(*a.db, {QDate(2027, 3, 1), QDate(2027, 3, 31), Grouping::Reporter});
        QVERIFY(t.rows.empty());
        QCOMPARE(tableCells(t).last(), (QStringList{"合计", "0", "0.0%", "-", "-", "-", "0"}));
        const StatsTable months = computeStats(*a.db, {QDate(2027, 3, 1), QDate(2027, 4, 30), Grouping::Month});
        // A time grouping still lists every month of the period, each with 0.
        QCOMPARE(countsOf(months), (Counts{{"2027-03", 0}, {"2027-04", 0}}));
    }

    // Stores, modifies and deletes reach the figures at once; while a reindex is under way, the cases it has not
    // reached yet are read from the case table.
    void followsChangesAndAReindexUnderWay() {
        // After the edits, 甲一 moves to 赵医生, 乙二 is gone, and a second 己六 adds one more 未填写. That
        // leaves 王医生 with only 丙三.
        Archive a = archive();
        QVERIFY(cases::readCase(*a.db, a.ids[0]));
        Report changed = testing::statsReport(testing::StatsCases[0]);
        changed.reporter = QStringLiteral("赵医生");
        QCOMPARE(cases::updateCase(*a.db, rs::testing::writeContext(), a.ids[0], changed), store::WriteResult::Done);
        cases::deleteCaseRow(*a.db, rs::testing::writeContext(), a.ids[1]);
        cases::insertCase(*a.db, rs::testing::writeContext(), testing::statsReport(testing::StatsCases[5]));
        const StatsQuery q = november(Grouping::Reporter);
        // Equal counts are ordered by their text, 未填写 last.
        const Counts sorted{{"李医生", 2}, {"赵医生", 2}, {"王医生", 1}, {"未填写", 2}};
        QCOMPARE(countsOf(computeStats(*a.db, q)), sorted);

        // The stop callback answers false at once, so the fill returns false with the index part
        // done; the progress check below confirms it.
        store::restartIndex(*a.db);
        QVERIFY(!store::fillIndex(
            *a.db, [](qint64, qint64) { return false; }, 4));
        const store::IndexProgress progress = store::indexProgress(*a.db);
        QVERIFY(!progress.complete() && progress.done > 0);
        QCOMPARE(countsOf(computeStats(*a.db, q)), sorted);
        QCOMPARE(computeStats(*a.db, q).undatedReports, 1);
        // With the default arguments the fill runs to the end, after which the side table must
        // match the scan again.
        QVERIFY(store::fillIndex(*a.db));
        QCOMPARE(tableCells(computeStats(*a.db, q)), tableCells(computeStatsByScan(*a.db, q)));
    }

    // The spreadsheet holds the title, the heading and every figure as a number cell (shares as fractions).
    void spreadsheetHoldsTheTable() {
        // The cross table has 6 rows of cells, from the heading to the total.
        Archive a = archive();
        const StatsTable t = computeStats(*a.db, november(Grouping::Reporter, Grouping::Modality));
        const QString path = m_dir.filePath(QStringLiteral("工作量.xlsx"));
        QCOMPARE(writeXlsx(t, path), QString());
        const QHash<QString, SheetCell> sheet = readSheet(path);
        QCOMPARE(sheet.value(QStringLiteral("A1")).text, tableTitle(t));
        const QList<QStringList> cells = tableCells(t);
        int numbers = 0;
        for (int r = 0; r < cells.size(); ++r)
            for (int c = 0; c < cells[r].size(); ++c) {
                const QString text = cells[r][c];
                // Table row r is written on sheet row r + 3, below the title in A1, so the heading
                // lands on row 3.
                const SheetCell cell = sheet.value(cellRef(r + 2, c));
                const bool isPercent = text.endsWith(u'%');
                bool isNumber = false;
                const double value = (isPercent ? text.chopped(1) : text).toDouble(&isNumber);
                const QString where = cellRef(r + 2, c) + QStringLiteral(" ") + text;
                // Names, headings and "-" stay as text. Every other figure is a number, with a
                // percentage stored as a fraction: "42.9%" must hold about 0.429.
                if (r > 0 && c > 0 && isNumber) {
                    QVERIFY2(cell.number, qPrintable(where));
                    QVERIFY2(qAbs(cell.text.toDouble() - (isPercent ? value / 100 : value)) < 0.001,
                             qPrintable(where + QStringLiteral(" holds ") + cell.text));
                    ++numbers;
                } else {
                    QVERIFY2(!cell.number, qPrintable(where));
                    QCOMPARE(cell.text, text);
                }
            }
        // Five rows of nine figures, less the three "-" of 赵医生, make 42 numbers.
        QVERIFY(numbers > 30);
        // The shares are exact, not the rounded percentages shown: 王医生 has 3 of the 7 cases, 2 of 3 within a day.
        QCOMPARE(cells[1].first(), QStringLiteral("王医生"));
        const int share = int(cells[0].indexOf(QStringLiteral("占比")));
        const int withinOneDay = int(cells[0].indexOf(QStringLiteral("≤1天占比")));
        // cellRef(3, …) is sheet row 4, the row of 王医生.
        QCOMPARE(sheet.value(cellRef(3, share)).text.toDouble(), 3.0 / 7.0);
        QCOMPARE(sheet.value(cellRef(3, withinOneDay)).text.toDouble(), 2.0 / 3.0);
        // The table's 6 rows end on sheet row 8, so the first note is on row 10, after a blank
        // row.
        QCOMPARE(sheet.value(cellRef(int(cells.size()) + 3, 0)).text, tableNotes(t).first());

        // A file that cannot be written is told, and one already there stays as it was.
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        const QByteArray before = old.readAll();
        old.close();
        const QString missing = m_dir.filePath(QStringLiteral("无此文件夹/工作量.xlsx"));
        // The folder does not exist, so the write fails with a message and no file is created.
        QVERIFY(writeXlsx(t, missing).startsWith(QStringLiteral("无法写入文件")));
        QVERIFY(!QFile::exists(missing));
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The earlier file's bytes must be unchanged.
        QCOMPARE(old.readAll(), before);
    }

    void csvIsUtf8WithAByteOrderMark() {
        Archive a = archive();
        const StatsTable t = computeStats(*a.db, november(Grouping::Hospital));
        const QString path = m_dir.filePath(QStringLiteral("工作量.csv"));
        QCOMPARE(writeCsv(t, path), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file opens with the UTF-8 byte order mark; the lines are decoded after it.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        // SkipEmptyParts drops blank lines, so the count does not depend on blank separators.
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), tableTitle(t));
        QCOMPARE(lines[1], QStringLiteral("医院,病例数,占比,周转中位数(天),周转90%分位(天),≤1天占比,未计周转"));
        // The turnaround days for 第一医院 are 0, 2 and 6: median 2, 90% value 6, and 1 of 3 within a
        // day.
        QCOMPARE(lines[2], QStringLiteral("第一医院,3,42.9%,2.0,6.0,33.3%,0"));
        // The lines are the title, the heading, three hospital rows with the total, and the two
        // notes.
        QCOMPARE(lines.size(), 1 + 1 + 4 + 2);
    }
};

// The tests run without widgets under a core application. The moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestCaseStats)
#include "tst_case_stats.moc"
