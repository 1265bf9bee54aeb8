/*
 * Tests for the report printer, run against real PDF output. Each test fills ReportFields, prints
 * them with printReportToPdf or printReportInteractive, and reads the PDF back through readWords
 * and readLines. It then checks the page count, sheet size, word positions measured from the
 * printable area, and that the lines match expectedLines of layoutReport. The interactive path is
 * driven through two seams, setPrinterFactory and setPdfPathChooser, with scripted MessageBox
 * answers; init and cleanup reset these so no test leaks into the next. Other tests check how
 * printerPageLayout turns CUPS media into a QPageLayout, and how PDF file names and folders are
 * suggested.
 */
#include "pdf_text.h"
#include "print/print_server.h"
#include "print/report_printer.h"
#include "widgets/message_box.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QPrinter>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace rs::print;
using namespace rs::testing;

namespace {

// Also the origin of column 1: a column c of 6 pt starts at 12 + (c - 1) * 6, so column 8 is at 54
// pt.
constexpr double Margin = 12;     // points inside each edge of the paper
// Each side of the printable area is widened by this much before a word's box is tested against
// it.
constexpr double Tolerance = 0.5; // points, for rounding in the PDF text read back

// Builds exactly n UTF-16 units by cycling through pool, not n copies of pool: a 3-unit pool with
// n = 5 gives units 0, 1, 2, 0, 1.
QString repeated(const QString& pool, int n) {
    QString text;
    for (int i = 0; i < n; ++i)
        text += pool.at(i % pool.size());
    return text;
}

// Every field filled, every section at its most lines: the fullest page of a normal report.
ReportFields fullestFields(Paper paper) {
    // The character count that fills a section differs by paper because a B5 line is narrower than
    // an A4 line.
    const int twoLines = paper == Paper::A4 ? 84 : 72;
    ReportFields f;
    f.hospital = QStringLiteral("市第一人民医院医学影像科");
    f.modality = QStringLiteral("彩超");
    f.number = QStringLiteral("20261212");
    f.filmNumber = QStringLiteral("F2026-120042");
    f.name = QStringLiteral("欧阳明月");
    f.sex = QStringLiteral("女");
    f.age = QStringLiteral("102岁");
    f.examDate = QStringLiteral("2026-12-12");
    f.bodyPart = QStringLiteral("腹部及盆腔");
    f.clinicalDoctor = QStringLiteral("司马长风");
    f.findings = repeated(QStringLiteral("肝脏形态大小正常，包膜光整，实质回声均匀，血管走行清晰。"), twoLines);
    f.diagnosis = repeated(QStringLiteral("肝胆胰脾未见明显异常，请结合临床。"), twoLines);
    f.advice = repeated(QStringLiteral("建议三个月后复查，如有不适随诊。"), twoLines);
    f.reportingPhysician = QStringLiteral("诸葛青云");
    f.reviewingPhysician = QStringLiteral("上官飞燕");
    f.reviewDate = QStringLiteral("2026-12-13");
    return f;
}

// The whole sheet in points, margins included, as pageLayoutFor gives it for the paper.
QSizeF paperPoints(Paper paper) {
    return pageLayoutFor(paper).fullRectPoints().size();
}

// Every word inside the printable area of its page, all in points.
bool allInside(const PdfText& text, const QRectF& printable, QString* which) {
    // QRectF::contains with a rectangle needs the whole word box inside, not just a corner.
    const QRectF area = printable.adjusted(-Tolerance, -Tolerance, Tolerance, Tolerance);
    for (const Word& w : text.words) {
        // Stops at the first word outside the area and reports it with a 1-based page number and
        // its box corners.
        if (!area.contains(w.box)) {
            *which = QStringLiteral("%1 on page %2 at %3,%4 to %5,%6")
                         .arg(w.text)
                         .arg(w.page + 1)
                         .arg(w.box.left())
                         .arg(w.box.top())
                         .arg(w.box.right())
                         .arg(w.box.bottom());
            return false;
        }
    }
    return true;
}

// The sheet inset by Margin on every side: A4 at 595 × 842 pt gives an area of 571 × 818 pt.
bool allInside(const PdfText& text, Paper paper, QString* which) {
    return allInside(text, QRectF(QPointF(0, 0), paperPoints(paper)).adjusted(Margin, Margin, -Margin, -Margin), which);
}

// The first word, in text.words order, that starts with the given text; nullptr if none does. The
// pointer points into text and is only valid while text lives.
const Word* findWord(const PdfText& text, const QString& start) {
    for (const Word& w : text.words)
        if (w.text.startsWith(start))
            return &w;
    return nullptr;
}

// Like findWord, but matches on the end of a word, for labels that pdftotext joins to what comes
// before them.
const Word* findWordEndingIn(const PdfText& text, const QString& end) {
    for (const Word& w : text.words)
        if (w.text.endsWith(end))
            return &w;
    return nullptr;
}

// Joining without a separator compares the content and its order while ignoring where the lines
// break.
QString concatenated(const QStringList& lines) {
    return lines.join(QString());
}

} // namespace

// QTest fixture; every PDF a test writes goes into m_dir.
class TestReportPrinter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fullestPageFitsOneSheet_data();
    void fullestPageFitsOneSheet();
    void nameLongEnoughPushesSex_data();
    void nameLongEnoughPushesSex();
    void longTextsStayOnPaper_data();
    void longTextsStayOnPaper();

    void interactiveWithoutPrinter_data();
    void interactiveWithoutPrinter();
    void installedPrinterKeepsItsPaper_data();
    void installedPrinterKeepsItsPaper();
    void printServerPaper_data();
    void printServerPaper();
    void unwritableOutputIsAnError();
    void pdfFileName_data();
    void pdfFileName();
    void pdfSuggestionAndLastFolder();

private:
    // Removed together with the test object, so the PDFs do not outlive the run.
    QTemporaryDir m_dir;
};

void TestReportPrinter::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Both page reading and the layout checks below depend on pdftotext being present.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(),
             "pdftotext (poppler-utils) reads the printed pages back");
    // The page is laid out for this face; another one would not fit the sheet the same way.
    QCOMPARE(QFontInfo(reportFont(12)).family(), QStringLiteral("AR PL UMing CN"));
}

// Starts each test with no queued answers and no recorded message texts.
void TestReportPrinter::init() {
    rs::MessageBox::reset();
}

// Empty functions put back the default printer factory and path chooser, so a seam set by a failed
// test cannot reach the next one.
void TestReportPrinter::cleanup() {
    rs::MessageBox::reset();
    setPrinterFactory({});
    setPdfPathChooser({});
}

void TestReportPrinter::fullestPageFitsOneSheet_data() {
    QTest::addColumn<Paper>("paper");
    QTest::addColumn<int>("filmColumn");
    QTest::addColumn<int>("reviewDateColumn");
    QTest::addColumn<double>("titleColumnWidth");
    // Expected starting columns of the film-number and review-date labels, and the 6 pt column
    // width the title is measured in at its own size.
    QTest::newRow("A4") << Paper::A4 << 65 << 70 << 10.0;
    QTest::newRow("B5") << Paper::B5 << 60 << 58 << 8.5;
}

// The fullest report must fit on one sheet of its own paper, exactly that sheet's size, with every
// word inside the 12 pt margin.
void TestReportPrinter::fullestPageFitsOneSheet() {
    QFETCH(Paper, paper);
    QFETCH(int, filmColumn);
    QFETCH(int, reviewDateColumn);
    QFETCH(double, titleColumnWidth);

    const ReportFields fields = fullestFields(paper);
    const QString pdf = m_dir.filePath(QStringLiteral("fullest-%1.pdf").arg(QTest::currentDataTag()));
    const PrintResult result = printReportToPdf(pdf, fields, paper);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.pages, 1);

    const PdfText text = readWords(pdf);
    QCOMPARE(text.pages.size(), 1);
    QCOMPARE(text.pages.front().width(), paperPoints(paper).width());
    QCOMPARE(text.pages.front().height(), paperPoints(paper).height());
    QString outside;
    QVERIFY2(allInside(text, paper, &outside), qPrintable(outside));

    // Every line, in order, nothing dropped and nothing added.
    QCOMPARE(readLines(pdf), expectedLines(layoutReport(fields, paper)));

    // Columns are 6 pt wide at 12 pt (the title's at its own size) and start at the printable area's edge.
    const auto columnX = [](int column, double width) { return Margin + (column - 1) * width; };
    const Word* film = findWord(text, QStringLiteral("(摄片号："));
    const Word* reviewDate = findWord(text, QStringLiteral("审核时间:"));
    const Word* title = findWord(text, fields.hospital);
    const Word* findings = findWord(text, fields.findings.left(5));
    QVERIFY(film && reviewDate && title && findings);
    // A4 example: column 65 starts at 12 + 64 × 6 = 396 pt.
    QVERIFY(qAbs(film->box.left() - columnX(filmColumn, 6)) < Tolerance);
    QVERIFY(qAbs(reviewDate->box.left() - columnX(reviewDateColumn, 6)) < Tolerance);
    // The title starts at column 11 in its own wider columns: 12 + 10 × 10 = 112 pt on A4, and 12
    // + 10 × 8.5 = 97 pt on B5.
    QVERIFY(qAbs(title->box.left() - columnX(11, titleColumnWidth)) < Tolerance);
    // Findings text starts at column 8, which is 12 + 7 × 6 = 54 pt, after its heading.
    QVERIFY(qAbs(findings->box.left() - columnX(8, 6)) < Tolerance);

    // The far right and bottom word edges feed only the info message below; nothing is asserted on
    // them.
    double right = 0;
    double bottom = 0;
    for (const Word& w : text.words) {
        right = std::max(right, w.box.right());
        bottom = std::max(bottom, w.box.bottom());
    }
    // This only reports how much room is left for tuning; the test passes whatever the figures
    // are.
    qInfo("%s: text reaches %.1f pt across and %.1f pt down the printable area (%.1f x %.1f pt); "
          "words end %.1f pt from the paper's right edge and %.1f pt from its bottom",
          QTest::currentDataTag(), result.extent.width(), result.extent.height(),
          paperPoints(paper).width() - 2 * Margin, paperPoints(paper).height() - 2 * Margin,
          paperPoints(paper).width() - right, paperPoints(paper).height() - bottom);
}

void TestReportPrinter::nameLongEnoughPushesSex_data() {
    QTest::addColumn<Paper>("paper");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pushed");
    QTest::addColumn<int>("sexColumn");

    // "姓    名: " ends at column 16 (A4), "姓    名:" at column 15 (B5); a Chinese character is two columns.
    QTest::newRow("A4 up to column 36") << Paper::A4 << QStringLiteral("一二三四五六七八九十") << false << 36;
    // On A4 the name starts at column 17, so ten Chinese characters at two columns each end at
    // column 36; one more X ends at column 37 and moves the sex label down a line.
    QTest::newRow("A4 past column 36") << Paper::A4 << QStringLiteral("一二三四五六七八九十X") << true << 36;
    // On B5 the name starts at column 16: eight characters and X end at column 32, and a second
    // Latin letter crosses it.
    QTest::newRow("B5 up to column 32") << Paper::B5 << QStringLiteral("一二三四五六七八X") << false << 32;
    QTest::newRow("B5 past column 32") << Paper::B5 << QStringLiteral("一二三四五六七八XY") << true << 32;
}

void TestReportPrinter::nameLongEnoughPushesSex() {
    QFETCH(Paper, paper);
    QFETCH(QString, name);
    QFETCH(bool, pushed);
    QFETCH(int, sexColumn);

    ReportFields fields = fullestFields(paper);
    fields.name = name;
    const QString pdf = m_dir.filePath(QStringLiteral("name-%1.pdf").arg(QTest::currentDataTag()));
    const PrintResult result = printReportToPdf(pdf, fields, paper);
    QVERIFY2(result.ok, qPrintable(result.error));

    // "性" ends its word, as four spaces follow it; a name that reaches the column runs into it.
    const PdfText text = readWords(pdf);
    const Word* nameLabel = findWord(text, QStringLiteral("姓"));
    const Word* sexLabel = findWordEndingIn(text, QStringLiteral("性"));
    const Word* dateLabel = findWord(text, QStringLiteral("检查日期"));
    QVERIFY(nameLabel && sexLabel && dateLabel);
    // "性" is one 12 pt character, two 6 pt columns wide, at the end of its word, so its left edge
    // is the word's right edge minus 12.
    const double sexX = sexLabel->box.right() - 12;
    // A4 example: column 36 is at 12 + 35 × 6 = 222 pt.
    QVERIFY2(qAbs(sexX - (Margin + (sexColumn - 1) * 6)) < Tolerance, qPrintable(QString::number(sexX)));
    // The height of one 12 pt text line, as in the page counts of longTextsStayOnPaper_data.
    const double line = 12.66;
    const double below = sexLabel->box.top() - nameLabel->box.top();
    // A pushed label sits exactly one line below the name label's top, and an unpushed one shares
    // its top.
    QVERIFY2(qAbs(below - (pushed ? line : 0)) < Tolerance, qPrintable(QString::number(below)));
    // The exam date label always follows one line below the sex label, pushed or not.
    QVERIFY(qAbs(dateLabel->box.top() - sexLabel->box.top() - line) < Tolerance);
}

void TestReportPrinter::longTextsStayOnPaper_data() {
    QTest::addColumn<Paper>("paper");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("pages");

    // Pages as the lines add up: 108 lines of 12.66 pt and two of 21.06 pt on A4's 818 pt, 115 and two of
    // 17.88 pt on B5's 704.5 pt; the 60-character title takes three lines of 20 pt, the B5 name three of 12 pt.
    QTest::newRow("A4 findings 3000") << Paper::A4 << QStringLiteral("findings") << 3000 << 2;
    QTest::newRow("B5 findings 3000") << Paper::B5 << QStringLiteral("findings") << 3000 << 3;
    QTest::newRow("A4 diagnosis 1500") << Paper::A4 << QStringLiteral("diagnosis") << 1500 << 2;
    QTest::newRow("A4 hospital 60") << Paper::A4 << QStringLiteral("hospital") << 60 << 2;
    // A 120-character B5 name wraps over several lines, yet the page still holds everything.
    QTest::newRow("B5 name 120") << Paper::B5 << QStringLiteral("name") << 120 << 1;
}

void TestReportPrinter::longTextsStayOnPaper() {
    QFETCH(Paper, paper);
    QFETCH(QString, field);
    QFETCH(int, length);
    QFETCH(int, pages);

    ReportFields fields = fullestFields(paper);
    // The pool mixes Chinese text, full-width punctuation, Latin letters and digits, so wrapping
    // is exercised on mixed widths.
    const QString longText = repeated(QStringLiteral("双肺纹理增多增粗，右下肺见斑片状模糊影ABC123。"), length);
    // Any field name not listed here sets the patient name.
    if (field == u"findings")
        fields.findings = longText;
    else if (field == u"diagnosis")
        fields.diagnosis = longText;
    else if (field == u"hospital")
        fields.hospital = longText;
    else
        fields.name = longText;

    const QString pdf = m_dir.filePath(QStringLiteral("long-%1.pdf").arg(QTest::currentDataTag()));
    const PrintResult result = printReportToPdf(pdf, fields, paper);
    QVERIFY2(result.ok, qPrintable(result.error));
    // The page count the printer reports must agree with the pages in the file.
    QCOMPARE(result.pages, pages);

    const PdfText text = readWords(pdf);
    QCOMPARE(text.pages.size(), pages);
    QString outside;
    QVERIFY2(allInside(text, paper, &outside), qPrintable(outside));

    // All the text, in order: the long one whole, the footer at the end of the last page.
    const QString all = concatenated(readLines(pdf));
    QCOMPARE(all, concatenated(expectedLines(layoutReport(fields, paper))));
    QVERIFY(all.contains(QString(longText).remove(u' ')));
    // The footer comes last, after every continuation page: the final word is the review date
    // label with its value, on the last page.
    QCOMPARE(text.words.back().page, pages - 1);
    QCOMPARE(text.words.back().text, QStringLiteral("审核时间:") + fields.reviewDate);
}

void TestReportPrinter::interactiveWithoutPrinter_data() {
    QTest::addColumn<int>("answer");
    // An empty name stands for the user cancelling the file dialog.
    QTest::addColumn<QString>("fileName"); // what the user chooses; empty: the choice is cancelled
    QTest::addColumn<bool>("printed");
    QTest::addColumn<QStringList>("messages");

    const QString question = QStringLiteral("没有安装打印机，是否将报告保存为PDF文件？");
    QTest::newRow("saved") << int(rs::MessageBox::Yes) << QStringLiteral("报告.pdf") << true << QStringList{question};
    QTest::newRow("declined") << int(rs::MessageBox::No) << QStringLiteral("报告.pdf") << false
                              << QStringList{question};
    QTest::newRow("file choice cancelled") << int(rs::MessageBox::Yes) << QString() << false << QStringList{question};
}

void TestReportPrinter::interactiveWithoutPrinter() {
    QFETCH(int, answer);
    QFETCH(QString, fileName);
    QFETCH(bool, printed);
    QFETCH(QStringList, messages);

    // The data tag keeps the rows apart in the shared folder; an empty path is kept empty so the
    // chooser reports a cancel.
    const QString path = fileName.isEmpty() ? QString() : m_dir.filePath(QTest::currentDataTag() + fileName);
    int chosen = 0;
    // A factory that returns no printer makes the print command ask whether to save a PDF instead.
    setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
    // The counter shows the chooser is reached only after a Yes.
    setPdfPathChooser([&](QWidget*) {
        ++chosen;
        return path;
    });
    rs::MessageBox::setNextAnswers({rs::MessageBox::Answer(answer)});

    QCOMPARE(printReportInteractive(nullptr, fullestFields(Paper::A4), Paper::A4), printed);
    QCOMPARE(rs::MessageBox::shownTexts(), messages);
    QCOMPARE(chosen, answer == rs::MessageBox::Yes ? 1 : 0);
    // File existence is checked only when a path was given; a cancelled choice has none.
    if (!path.isEmpty()) {
        QCOMPARE(QFile::exists(path), printed);
    }
    if (printed) {
        const PdfText text = readWords(path);
        QCOMPARE(text.pages.size(), 1);
        // A report saved as PDF takes the full A4 sheet named by its paper.
        QCOMPARE(text.pages.front(), paperPoints(Paper::A4));
    }
}

void TestReportPrinter::installedPrinterKeepsItsPaper_data() {
    QTest::addColumn<Paper>("paper");
    QTest::addColumn<QPageLayout>("printerLayout");
    QTest::addColumn<int>("pages");

    // The printer's own paper, orientation and printable area, whatever the layout was meant for; the fullest A4
    // page is longer than a landscape Letter sheet and continues on a second one.
    QTest::newRow("B5 report, printer's A4")
        << Paper::B5
        << QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18), QPageLayout::Point)
        << 1;
    // Landscape Letter is 792 × 612 pt, and with 30 pt top and bottom margins leaves 552 pt of
    // height, less than the fullest A4 page's 818 pt, hence two sheets.
    QTest::newRow("A4 report, printer's landscape Letter")
        << Paper::A4
        << QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape, QMarginsF(36, 30, 36, 30),
                       QPageLayout::Point)
        << 2;
}

void TestReportPrinter::installedPrinterKeepsItsPaper() {
    QFETCH(Paper, paper);
    QFETCH(QPageLayout, printerLayout);
    QFETCH(int, pages);

    // A printer that writes its pages to a file stands in for the installed default printer.
    const QString path = m_dir.filePath(QStringLiteral("printer-%1.pdf").arg(QTest::currentDataTag()));
    // The factory captures path by reference and is used only during this test; cleanup clears it.
    setPrinterFactory([&] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(path);
        printer->setPageLayout(printerLayout);
        return printer;
    });
    // Aborts the whole run if the print command asks for a file although a printer was given.
    setPdfPathChooser([](QWidget*) -> QString {
        qFatal("no file is chosen when a printer is installed");
        return {};
    });

    const ReportFields fields = fullestFields(paper);
    QVERIFY(printReportInteractive(nullptr, fields, paper));
    // With a printer in place, no question or message is shown at all.
    QVERIFY(rs::MessageBox::shownTexts().isEmpty());
    const PdfText text = readWords(path);
    QCOMPARE(text.pages.size(), pages);
    for (const QSizeF& page : text.pages)
        QCOMPARE(page, printerLayout.fullRectPoints().size());
    QString outside;
    // Words are checked against the printer's own printable area instead of the Margin inset.
    QVERIFY2(allInside(text, printerLayout.paintRectPoints(), &outside), qPrintable(outside));
    QCOMPARE(readLines(path), expectedLines(layoutReport(fields, paper)));
    // Column 1 is the printable area's left edge.
    const Word* findings = findWord(text, fields.findings.left(5));
    QVERIFY(findings);
    // Findings at column 8: for the A4 printer with 18 pt margins that is 18 + 7 × 6 = 60 pt.
    QVERIFY(qAbs(findings->box.left() - (printerLayout.paintRectPoints().left() + 7 * 6)) < Tolerance);
}

void TestReportPrinter::printServerPaper_data() {
    QTest::addColumn<QList<int>>("media"); // width, length, left, top, right, bottom: hundredths of mm, as CUPS
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QSizeF>("page");       // points
    QTest::addColumn<QMarginsF>("margins"); // millimetres, left top right bottom of the page as printed

    // A4 as CUPS gives it from a PPD (20990 × 29704, 595 × 842 pt) is A4; an odd size stays as it is. Turned, the
    // lines run along the length and each edge keeps the larger border it may fall on.
    QTest::newRow("A4 portrait") << QList<int>{20990, 29704, 420, 300, 500, 1270} << false << QSizeF(595, 842)
                                 << QMarginsF(4.2, 3, 5, 12.7);
    // Turned, left and right take the larger of top 3 mm and bottom 12.7 mm, and top and bottom
    // take the larger of left 4.2 mm and right 5 mm.
    QTest::newRow("A4 landscape") << QList<int>{20990, 29704, 420, 300, 500, 1270} << true << QSizeF(842, 595)
                                  << QMarginsF(12.7, 5, 12.7, 5);
    // 100 × 150 mm is 283.46 × 425.2 pt, which keeps its own size and is not snapped to a standard
    // one.
    QTest::newRow("label roll") << QList<int>{10000, 15000, 0, 0, 0, 0} << false << QSizeF(283.46, 425.2)
                                << QMarginsF(0, 0, 0, 0);
}

void TestReportPrinter::printServerPaper() {
    QFETCH(QList<int>, media);
    QFETCH(bool, landscape);
    QFETCH(QSizeF, page);
    QFETCH(QMarginsF, margins);

    // Arguments go in the order given by the media column: width, length, left, top, right,
    // bottom.
    const QPageLayout layout = printerPageLayout(media[0], media[1], media[2], media[3], media[4], media[5], landscape);
    const QSizeF size = layout.fullRectPoints().size();
    // A 1 pt tolerance absorbs CUPS's 209.90 × 297.04 mm against A4's 210 × 297 mm.
    QVERIFY2(qAbs(size.width() - page.width()) < 1 && qAbs(size.height() - page.height()) < 1,
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
    const QMarginsF got = layout.margins(QPageLayout::Millimeter);
    // Each margin must match within 0.01 mm; a failure shows the value got next to the value
    // expected.
    for (const auto& [actual, expected] : {std::pair{got.left(), margins.left()},
                                           {got.top(), margins.top()},
                                           {got.right(), margins.right()},
                                           {got.bottom(), margins.bottom()}})
        QVERIFY2(qAbs(actual - expected) < 0.01, qPrintable(QStringLiteral("%1 %2").arg(actual).arg(expected)));
}

void TestReportPrinter::unwritableOutputIsAnError() {
    // The folder does not exist, so writing the PDF has to fail.
    const QString path = m_dir.filePath(QStringLiteral("no-such-folder/报告.pdf"));
    const PrintResult direct = printReportToPdf(path, fullestFields(Paper::A4), Paper::A4);
    QVERIFY(!direct.ok);
    // The error text names the file that could not be written.
    QVERIFY(direct.error.contains(QStringLiteral("报告.pdf")));

    // Through the print command: the user is told, and the caller learns that nothing was printed.
    setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
    setPdfPathChooser([&](QWidget*) { return path; });
    // Yes answers the save-as-PDF question, and Ok closes the failure message.
    rs::MessageBox::setNextAnswers({rs::MessageBox::Yes, rs::MessageBox::Ok});
    QVERIFY(!printReportInteractive(nullptr, fullestFields(Paper::A4), Paper::A4));
    QCOMPARE(rs::MessageBox::shownTexts().size(), 2);
    // The user sees the same error that printReportToPdf returns, after the "打印失败：" prefix.
    QCOMPARE(rs::MessageBox::shownTexts().at(1), QStringLiteral("打印失败：") + direct.error);
    // The failed print leaves no file behind.
    QVERIFY(!QFile::exists(path));
}

void TestReportPrinter::pdfFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("name, number and date") << "张三"
                                           << "14"
                                           << "2026-12-13"
                                           << "张三-14-2026-12-13.pdf";
    // Blanks around each part are trimmed before the parts are joined.
    QTest::newRow("blanks around") << " 张三 "
                                   << " 14"
                                   << "2026-12-13 "
                                   << "张三-14-2026-12-13.pdf";
    // An empty or blank name falls back to "检查报告书".
    QTest::newRow("no name") << ""
                             << "14"
                             << "2026-12-13"
                             << "检查报告书-14-2026-12-13.pdf";
    QTest::newRow("blank name") << "   "
                                << "14"
                                << "2026-12-13"
                                << "检查报告书-14-2026-12-13.pdf";
    // A missing number drops out together with its dash.
    QTest::newRow("no number") << "张三"
                               << ""
                               << "2026-12-13"
                               << "张三-2026-12-13.pdf";
    QTest::newRow("nothing") << ""
                             << ""
                             << ""
                             << "检查报告书.pdf";
    QTest::newRow("characters a file name cannot hold")
        << QStringLiteral("a/b\\c:d*e?f\"g<h>i|j") << "1"
        << "2026/12/13" << QStringLiteral("a_b_c_d_e_f_g_h_i_j-1-2026_12_13.pdf");
    // Newline, tab and DEL each become one _, so the tab followed by DEL gives two.
    QTest::newRow("control characters") << QStringLiteral("张\n三\t\x7f李") << "1"
                                        << "x" << QStringLiteral("张_三__李-1-x.pdf");
    // Dots, apostrophes, spaces and characters outside the BMP are kept; the number "--" sits
    // between its own two dashes, giving four.
    QTest::newRow("dots and other scripts kept") << QStringLiteral("..O'Brien 𠀀") << "--"
                                                 << "x" << QStringLiteral("..O'Brien 𠀀----x.pdf");
}

void TestReportPrinter::pdfFileName() {
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(QString, date);
    QFETCH(QString, fileName);
    QCOMPARE(rs::print::pdfFileName(name, number, date), fileName);
}

void TestReportPrinter::pdfSuggestionAndLastFolder() {
    // A name too long for a file name gives way; the number and date stay, and no character is cut in half.
    const QString longName = repeated(QStringLiteral("欧阳𠀀"), 120);
    const QString shortened = rs::print::pdfFileName(longName, QStringLiteral("14"), QStringLiteral("2026-12-13"));
    // The result fits in 255 UTF-8 bytes and gives up no more than 15 of them.
    QVERIFY2(shortened.toUtf8().size() <= 255 && shortened.toUtf8().size() > 240, qPrintable(shortened));
    QVERIFY(shortened.endsWith(QStringLiteral("-14-2026-12-13.pdf")));
    // The 18 characters chopped off are exactly "-14-2026-12-13.pdf"; what is left must be the
    // start of the name.
    QVERIFY(longName.startsWith(shortened.chopped(18)));
    // A last kept unit that was a high surrogate would mean 𠀀 had been cut in half.
    QVERIFY(!shortened.chopped(18).back().isHighSurrogate());

    // The program's own settings of this user, in the test's folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
    ReportFields fields = fullestFields(Paper::A4);
    fields.name = QStringLiteral("张三");
    fields.number = QStringLiteral("14");
    fields.reportDate = QStringLiteral("2026-12-13");
    const QString fileName = QStringLiteral("张三-14-2026-12-13.pdf");
    // Falls back to the home folder when there is no documents folder, matching the suggestion the
    // code under test is expected to make.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(documents).isDir())
        documents = QDir::homePath(); // a user without a documents folder
    setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });

    // The seam is offered what the dialog would suggest: nothing saved yet, the documents folder.
    QStringList offered;
    // The two-argument chooser receives the suggested path; returning empty cancels, so the print
    // returns false.
    setPdfPathChooser([&](QWidget*, const QString& suggested) {
        offered << suggested;
        return QString();
    });
    rs::MessageBox::setNextAnswers({rs::MessageBox::Yes});
    QVERIFY(!printReportInteractive(nullptr, fields, Paper::A4));
    // With nothing saved yet, the suggestion is name-number-reportDate.pdf in the documents
    // folder.
    QCOMPARE(offered, QStringList{QDir(documents).filePath(fileName)});

    // The real dialog suggests the same; the folder the user saves in is suggested the next time.
    const QString chosenFolder = m_dir.filePath(QStringLiteral("存档"));
    QVERIFY(QDir().mkpath(chosenFolder));
    // Chosen without an extension; the saved file is expected to gain ".pdf".
    const QString chosen = QDir(chosenFolder).filePath(QStringLiteral("甲"));
    QStringList dialogSuggested;
    // The real file dialog blocks in its own event loop, so a 10 ms timer polls for it, records
    // its preselected file, picks the folder and accepts.
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        // Ticks before the dialog opens find no modal widget and do nothing.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogSuggested << dialog->selectedFiles();
        dialog->selectFile(chosen);
        QMetaObject::invokeMethod(dialog, "accept"); // the dialog's 保存 button
    });
    answer.start(10);
    // An empty chooser brings back the real QFileDialog.
    setPdfPathChooser({});
    rs::MessageBox::setNextAnswers({rs::MessageBox::Yes});
    QVERIFY(printReportInteractive(nullptr, fields, Paper::A4));
    // Stopped right away so the timer cannot act on a later dialog.
    answer.stop();
    QCOMPARE(dialogSuggested, QStringList{QDir(documents).filePath(fileName)});
    QVERIFY(QFile::exists(chosen + QStringLiteral(".pdf")));
    // After a save, the suggestion moves to the folder the user saved in, keeping the suggested
    // file name.
    QCOMPARE(suggestedPdfPath(fields), QDir(chosenFolder).filePath(fileName));

    // A remembered folder that is gone: the documents folder again.
    QVERIFY(QDir(chosenFolder).removeRecursively());
    // A remembered folder that no longer exists falls back to the documents folder.
    QCOMPARE(suggestedPdfPath(fields), QDir(documents).filePath(fileName));
}

QTEST_MAIN(TestReportPrinter)
#include "tst_report_printer.moc"
