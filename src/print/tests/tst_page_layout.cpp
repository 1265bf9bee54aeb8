/*
 * Tests the report layout. layoutReport's item lists are checked for each paper: header, title
 * column and size, section wrapping and blank filling, and the labels of empty fields.
 * joinedSectionText and PrintWrappedSection are tested on their own. placeItems is checked turning
 * items into positioned text with a fake Song metric, in which a column is half the font size. No
 * fonts are needed, so the tests run without an application object.
 */
#include "print/page_layout.h"
#include "print/text_stream.h"

#include <QTest>
#include <algorithm>

using namespace rs::print;

namespace {

// n characters, Chinese and Latin mixed, every line of the wrap distinguishable.
QString sampleText(int n) {
    // 42 characters, all in the basic plane, so n characters are n UTF-16 units, and sections()
    // can compare line lengths with QString::size().
    const QString pool = QStringLiteral("甲乙丙丁戊己庚辛壬癸ABCDEFGHIJ子丑寅卯辰巳午未申酉戌亥0123456789");
    QString text;
    for (int i = 0; i < n; ++i)
        text += pool.at(i % pool.size());
    return text;
}

// Findings of 50 and diagnosis of 20 characters; advice is empty. Most tests start from these and
// change one field.
ReportFields sampleFields() {
    ReportFields f;
    f.hospital = QStringLiteral("第一人民医院");
    f.modality = QStringLiteral("CT");
    f.number = QStringLiteral("128");
    f.filmNumber = QStringLiteral("F2026-0042");
    f.name = QStringLiteral("张三");
    f.sex = QStringLiteral("男");
    f.age = QStringLiteral("45岁");
    f.examDate = QStringLiteral("2026-12-12");
    f.bodyPart = QStringLiteral("胸部");
    f.clinicalDoctor = QStringLiteral("李四");
    f.findings = sampleText(50);
    f.diagnosis = sampleText(20);
    f.advice = QString();
    f.reportingPhysician = QStringLiteral("王五");
    f.reviewingPhysician = QStringLiteral("赵六");
    f.reviewDate = QStringLiteral("2026-12-13");
    return f;
}

// The items between a section's heading and the next heading (or the note).
std::vector<PrintItem> sectionItems(const std::vector<PrintItem>& page, const QString& heading) {
    // Collects the run of column 8 items after the heading. Headings sit at column 6 and the note
    // at another column, so the run ends at the next of them.
    auto it = std::find_if(page.begin(), page.end(), [&](const PrintItem& i) { return i.text == heading; });
    std::vector<PrintItem> section;
    for (++it; it != page.end() && it->column == 8; ++it)
        section.push_back(*it);
    return section;
}

// Fake Song face in points: a column is half the size, Chinese characters are two columns, a line is the size.
TextMetrics songMetrics() {
    // Code points from U+2E80 up are a full size wide, all others half. At 12 pt, "姓名:" is 12 + 12
    // + 6 = 30 pt.
    TextMetrics m;
    m.averageCharWidth = [](int size) { return size / 2.0; };
    m.lineHeight = [](int size) { return double(size); };
    m.advance = [](const QString& text, int size) {
        double width = 0;
        for (QChar c : text)
            width += c.unicode() >= 0x2E80 ? size : size / 2.0;
        return width;
    };
    return m;
}

// Joined in order, so a comparison with all item texts shows that wrapping and page breaks neither
// lose nor repeat any text.
QString joinedTexts(const Placement& p) {
    QString all;
    for (const PlacedText& t : p.texts)
        all += t.text;
    return all;
}

// The first placed text that starts with the prefix; null when none does.
const PlacedText* findText(const Placement& p, const QString& start) {
    for (const PlacedText& t : p.texts)
        if (t.text.startsWith(start))
            return &t;
    return nullptr;
}

} // namespace

// Each slot with a _data partner runs once for every row it adds.
class TestPageLayout : public QObject {
    Q_OBJECT

private slots:
    void headerAndFooterItems_data();
    void headerAndFooterItems();
    void titleColumn_data();
    void titleColumn();
    void sections_data();
    void sections();
    void sectionTextIsJoined_data();
    void sectionTextIsJoined();
    void charactersAreNotSplit();
    void emptyFieldsPrintBareLabels();

    void columnsAndLineEnds();
    void itemPastItsColumnGoesToNextLine_data();
    void itemPastItsColumnGoesToNextLine();
    void longPageContinuesOnNextPage();
    void longTextWrapsAtRightEdge();
};

// PrintItem rows are text, column, font size and line end. The papers differ in title size (20
// against 17), rule length (43 against 38 copies of U+2501), the space after the label colons (A4
// only) and the columns of the note and the right-hand fields.
void TestPageLayout::headerAndFooterItems_data() {
    QTest::addColumn<Paper>("paper");
    QTest::addColumn<std::vector<PrintItem>>("header");
    QTest::addColumn<std::vector<PrintItem>>("footer");

    const QString title = QStringLiteral("第一人民医院CT检查报告书"); // 13 characters
    const auto rule = [](int n) { return QString(n, QChar(0x2501)); };
    QTest::newRow("A4") << Paper::A4
                        << std::vector<PrintItem>{
                               {"", 6, 12, true},
                               {"", 6, 12, true},
                               {"", 6, 12, true},
                               {title, 17, 20, true},
                               {"", 6, 20, true},
                               {"(编号：128)", 6, 12, false},
                               {"(摄片号：F2026-0042)", 65, 12, true},
                               {rule(43), 6, 12, true},
                               {"", 1, 12, true},
                               {"姓    名: 张三", 6, 12, false},
                               {"性    别: 男", 36, 12, false},
                               {"年    龄: 45岁", 62, 12, false},
                               {"", 0, 12, true},
                               {"检查日期: 2026-12-12", 6, 12, false},
                               {"检查部位: 胸部", 36, 12, false},
                               {"临床医生: 李四", 62, 12, false},
                               {"", 0, 12, true},
                               {rule(43), 6, 12, true},
                               {"影像表现:", 6, 12, true},
                           }
                        << std::vector<PrintItem>{
                               {"(注：本报告仅供院内医生临床参考，无医师章无效。)", 38, 12, true},
                               {rule(43), 6, 12, true},
                               {"报告医师：王五", 6, 12, false},
                               {"审核医师：赵六", 40, 12, false},
                               {"审核时间:2026-12-13", 70, 12, true},
                           };
    QTest::newRow("B5") << Paper::B5
                        << std::vector<PrintItem>{
                               {"", 6, 12, true},
                               {"", 6, 12, true},
                               {"", 6, 12, true},
                               {title, 17, 17, true},
                               {"", 6, 17, true},
                               {"(编号：128)", 6, 12, false},
                               {"(摄片号：F2026-0042)", 60, 12, true},
                               {rule(38), 6, 12, true},
                               {"", 1, 12, true},
                               {"姓    名:张三", 6, 12, false},
                               {"性    别:男", 32, 12, false},
                               {"年    龄:45岁", 58, 12, false},
                               {"", 0, 12, true},
                               {"检查日期:2026-12-12", 6, 12, false},
                               {"检查部位:胸部", 32, 12, false},
                               {"临床医生:李四", 58, 12, false},
                               {"", 0, 12, true},
                               {rule(38), 6, 12, true},
                               {"影像表现:", 6, 12, true},
                           }
                        << std::vector<PrintItem>{
                               {"(注：本报告仅供院内医生临床参考，无医师章无效。)", 28, 12, true},
                               {rule(38), 6, 12, true},
                               {"报告医师：王五", 6, 12, false},
                               {"审核医师：赵六", 32, 12, false},
                               {"审核时间:2026-12-13", 58, 12, true},
                           };
}

void TestPageLayout::headerAndFooterItems() {
    QFETCH(Paper, paper);
    QFETCH(std::vector<PrintItem>, header);
    QFETCH(std::vector<PrintItem>, footer);

    const std::vector<PrintItem> page = layoutReport(sampleFields(), paper);
    // Section lines lie between header and footer, so the page must hold more items than both
    // together.
    QVERIFY(page.size() > header.size() + footer.size());
    for (size_t i = 0; i < header.size(); ++i) {
        QCOMPARE(page[i].text, header[i].text);
        QCOMPARE(page[i].column, header[i].column);
        QCOMPARE(page[i].fontSize, header[i].fontSize);
        QCOMPARE(page[i].endsLine, header[i].endsLine);
    }
    // Index of the first footer item. The footer is matched from the end because the section lines
    // before it vary in number.
    const size_t tail = page.size() - footer.size();
    for (size_t i = 0; i < footer.size(); ++i)
        QVERIFY2(page[tail + i] == footer[i], qPrintable(page[tail + i].text));

    // The headings of the two other sections, in order, between the findings and the note.
    const auto at = [&](const QString& text) {
        return std::find_if(page.begin(), page.end(), [&](const PrintItem& i) { return i.text == text; });
    };
    // Iterator order: diagnosis heading before advice, advice before the footer begins.
    QVERIFY(at(QStringLiteral("影像诊断:")) < at(QStringLiteral("建议:")));
    QVERIFY(at(QStringLiteral("建议:")) < page.begin() + tail);
    QCOMPARE(*at(QStringLiteral("影像诊断:")), (PrintItem{"影像诊断:", 6, 12, true}));
    QCOMPARE(*at(QStringLiteral("建议:")), (PrintItem{"建议:", 6, 12, true}));
}

// Row names give the title's length in characters. In these rows a title of up to 15 starts at
// column 17, 16 to 18 at column 15, and 19 at column 11, on both papers. For example, "市第一人民医院放射"
// (9) plus "CT" (2) plus 5 is 16, giving column 15.
void TestPageLayout::titleColumn_data() {
    QTest::addColumn<Paper>("paper");
    QTest::addColumn<QString>("hospital");
    QTest::addColumn<QString>("modality");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("size");

    // "检查报告书" adds 5 characters; Latin letters count one each, like Chinese characters.
    QTest::newRow("A4 15") << Paper::A4 << QStringLiteral("市第一人民医院放射科") << QString() << 17 << 20;
    QTest::newRow("A4 16") << Paper::A4 << QStringLiteral("市第一人民医院放射") << QStringLiteral("CT") << 15 << 20;
    QTest::newRow("A4 18") << Paper::A4 << QStringLiteral("市第一人民医院放射科") << QStringLiteral("彩超x") << 15
                           << 20;
    QTest::newRow("A4 19") << Paper::A4 << QStringLiteral("市第一人民医院放射科心") << QStringLiteral("心电x") << 11
                           << 20;
    QTest::newRow("B5 15") << Paper::B5 << QStringLiteral("市第一人民医院") << QStringLiteral("X光室") << 17 << 17;
    QTest::newRow("B5 16") << Paper::B5 << QStringLiteral("市第一人民医院") << QStringLiteral("CT室x") << 15 << 17;
    QTest::newRow("B5 18") << Paper::B5 << QStringLiteral("市第一人民医院影像") << QStringLiteral("化验室x") << 15
                           << 17;
    QTest::newRow("B5 19") << Paper::B5 << QStringLiteral("市第一人民医院影像科") << QStringLiteral("化验室x") << 11
                           << 17;
}

void TestPageLayout::titleColumn() {
    QFETCH(Paper, paper);
    QFETCH(QString, hospital);
    QFETCH(QString, modality);
    QFETCH(int, column);
    QFETCH(int, size);

    ReportFields f = sampleFields();
    f.hospital = hospital;
    f.modality = modality;
    // The title is the fourth item, after three blank lines.
    const PrintItem title = layoutReport(f, paper).at(3);
    QCOMPARE(title.text, hospital + modality + QStringLiteral("检查报告书"));
    QCOMPARE(title.column, column);
    QCOMPARE(title.fontSize, size);
    QVERIFY(title.endsLine);
}

// lineLengths lists the lengths of the section's wrapped lines in order, an empty line included;
// fillLines counts the empty items after them. A4 wraps at 42 characters, B5 at 36. For A4
// findings, one line or less gives 15 items. Longer text is filled to 23 items, with one empty
// item more when the text ends exactly at a line's end: 43 gives 2 + 21, 84 gives 2 + 1 + 21, and
// 925 gives 23 + 0.
void TestPageLayout::sections_data() {
    QTest::addColumn<Paper>("paper");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<int>("n");
    QTest::addColumn<QList<int>>("lineLengths");
    QTest::addColumn<int>("fillLines");

    const QString findings = QStringLiteral("影像表现:");
    const QString diagnosis = QStringLiteral("影像诊断:");
    const QString advice = QStringLiteral("建议:");
    QTest::newRow("A4 findings 0") << Paper::A4 << findings << 0 << QList<int>{0} << 14;
    QTest::newRow("A4 findings 42") << Paper::A4 << findings << 42 << QList<int>{42} << 14;
    QTest::newRow("A4 findings 43") << Paper::A4 << findings << 43 << QList<int>{42, 1} << 21;
    QTest::newRow("A4 findings 84") << Paper::A4 << findings << 84 << QList<int>{42, 42, 0} << 21;
    QTest::newRow("A4 findings 100") << Paper::A4 << findings << 100 << QList<int>{42, 42, 16} << 20;
    QTest::newRow("A4 findings 924") << Paper::A4 << findings << 924 << QList<int>(22, 42) + QList<int>{0} << 1;
    QTest::newRow("A4 findings 925") << Paper::A4 << findings << 925 << QList<int>(22, 42) + QList<int>{1} << 0;
    QTest::newRow("A4 diagnosis 0") << Paper::A4 << diagnosis << 0 << QList<int>{0} << 10;
    QTest::newRow("A4 diagnosis 30") << Paper::A4 << diagnosis << 30 << QList<int>{30} << 9;
    QTest::newRow("A4 diagnosis 84") << Paper::A4 << diagnosis << 84 << QList<int>{42, 42, 0} << 8;
    QTest::newRow("A4 diagnosis 400") << Paper::A4 << diagnosis << 400 << QList<int>(9, 42) + QList<int>{22} << 0;
    QTest::newRow("A4 advice 0") << Paper::A4 << advice << 0 << QList<int>{0} << 9;
    QTest::newRow("A4 advice 42") << Paper::A4 << advice << 42 << QList<int>{42} << 8;
    QTest::newRow("A4 advice 50") << Paper::A4 << advice << 50 << QList<int>{42, 8} << 7;

    QTest::newRow("B5 findings 0") << Paper::B5 << findings << 0 << QList<int>{0} << 16;
    QTest::newRow("B5 findings 35") << Paper::B5 << findings << 35 << QList<int>{35} << 16;
    QTest::newRow("B5 findings 36") << Paper::B5 << findings << 36 << QList<int>{36} << 16;
    QTest::newRow("B5 findings 37") << Paper::B5 << findings << 37 << QList<int>{36, 1} << 14;
    QTest::newRow("B5 findings 72") << Paper::B5 << findings << 72 << QList<int>{36, 36, 0} << 14;
    QTest::newRow("B5 findings 100") << Paper::B5 << findings << 100 << QList<int>{36, 36, 28} << 13;
    QTest::newRow("B5 diagnosis 0") << Paper::B5 << diagnosis << 0 << QList<int>{0} << 8;
    QTest::newRow("B5 diagnosis 36") << Paper::B5 << diagnosis << 36 << QList<int>{36} << 7;
    QTest::newRow("B5 diagnosis 72") << Paper::B5 << diagnosis << 72 << QList<int>{36, 36, 0} << 6;
    QTest::newRow("B5 advice 0") << Paper::B5 << advice << 0 << QList<int>{0} << 6;
    QTest::newRow("B5 advice 40") << Paper::B5 << advice << 40 << QList<int>{36, 4} << 4;
    QTest::newRow("B5 advice 180") << Paper::B5 << advice << 180 << QList<int>(5, 36) + QList<int>{0} << 1;
    QTest::newRow("B5 advice 181") << Paper::B5 << advice << 181 << QList<int>(5, 36) + QList<int>{1} << 0;
}

void TestPageLayout::sections() {
    QFETCH(Paper, paper);
    QFETCH(QString, heading);
    QFETCH(int, n);
    QFETCH(QList<int>, lineLengths);
    QFETCH(int, fillLines);

    const QString text = sampleText(n);
    ReportFields f = sampleFields();
    if (heading == QStringLiteral("影像表现:"))
        f.findings = text;
    else if (heading == QStringLiteral("影像诊断:"))
        f.diagnosis = text;
    else
        f.advice = text;

    const std::vector<PrintItem> section = sectionItems(layoutReport(f, paper), heading);
    // The item count checks the filling as well as the wrap.
    QCOMPARE(section.size(), size_t(lineLengths.size() + fillLines));
    QString printed;
    for (qsizetype i = 0; i < lineLengths.size(); ++i) {
        QCOMPARE(section[i].text.size(), lineLengths[i]);
        printed += section[i].text;
    }
    // The joined lines equal the input, so no character is lost or repeated at a wrap.
    QCOMPARE(printed, text);
    for (const PrintItem& item : section) {
        QCOMPARE(item.column, 8);
        QCOMPARE(item.fontSize, 12);
        QVERIFY(item.endsLine);
    }
    // Every item after the text lines is a blank filler.
    for (size_t i = lineLengths.size(); i < section.size(); ++i)
        QVERIFY(section[i].text.isEmpty());
}

// In these rows CR and LF vanish in any order and number, blank lines included, and outer ASCII
// spaces are trimmed. Inner spaces and a full-width U+3000 indent stay.
void TestPageLayout::sectionTextIsJoined_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("joined");

    QTest::newRow("CR LF lines") << QStringLiteral("双肺纹理清晰。\r\n心影不大。\r\n")
                                 << QStringLiteral("双肺纹理清晰。心影不大。");
    QTest::newRow("LF CR pair") << QStringLiteral("第一行\n\r第二行") << QStringLiteral("第一行第二行");
    QTest::newRow("bare LF from the editor")
        << QStringLiteral("第一行\n第二行\n\n第三行") << QStringLiteral("第一行第二行第三行");
    QTest::newRow("spaces trimmed") << QStringLiteral("   肝脏大小正常 ") << QStringLiteral("肝脏大小正常");
    QTest::newRow("inner spaces kept") << QStringLiteral("L4 L5 椎间盘") << QStringLiteral("L4 L5 椎间盘");
    QTest::newRow("full-width indent kept") << QStringLiteral("　　胸廓对称") << QStringLiteral("　　胸廓对称");
}

void TestPageLayout::sectionTextIsJoined() {
    QFETCH(QString, field);
    QFETCH(QString, joined);
    QCOMPARE(joinedSectionText(field), joined);
}

void TestPageLayout::charactersAreNotSplit() {
    // 41 characters of the basic plane and one outside it (two UTF-16 units): 42 characters, one line.
    std::vector<PrintItem> page;
    const QString text = sampleText(41) + QStringLiteral("𠮷");
    // The width counts characters, not UTF-16 units: the text is 43 units long and still fills one
    // 42-character line.
    PrintWrappedSection(page, text, 42, {23, 14});
    // One text line, then 14 empty items.
    QCOMPARE(page.size(), size_t(1 + 14));
    QCOMPARE(page.front().text, text);

    // One more: the rare character stays whole on the first line, the second holds the last one.
    page.clear();
    PrintWrappedSection(page, text + QStringLiteral("末"), 42, {23, 14});
    QCOMPARE(page.at(0).text, text);
    QCOMPARE(page.at(1).text, QStringLiteral("末"));
}

// Fields holding only blanks print as empty and outer blanks are trimmed. A cleared field leaves
// its label, on A4 with the space after the colon. Indices follow the A4 header rows: 5 number, 6
// film number, 10 sex, 15 clinical doctor.
void TestPageLayout::emptyFieldsPrintBareLabels() {
    ReportFields f = sampleFields();
    f.number = QStringLiteral("  ");
    f.filmNumber = QStringLiteral(" F7 ");
    f.sex.clear();
    f.clinicalDoctor.clear();
    f.reviewDate.clear();
    const std::vector<PrintItem> page = layoutReport(f, Paper::A4);
    QCOMPARE(page.at(5).text, QStringLiteral("(编号：)"));
    QCOMPARE(page.at(6).text, QStringLiteral("(摄片号：F7)"));
    QCOMPARE(page.at(10).text, QStringLiteral("性    别: "));
    QCOMPARE(page.at(15).text, QStringLiteral("临床医生: "));
    QCOMPARE(page.back().text, QStringLiteral("审核时间:"));
}

// With songMetrics, column c at size s starts at (c - 1) × s / 2. Column 6 at 12 pt is 30, column
// 11 at 20 pt is 100, and column 65 is 384. Empty items place no text but still end lines. The
// title's 20 pt line moves the next line from 12 to 32. Then right is 384 + 12 for "尾", and bottom
// is 56 + 12 for the last line.
void TestPageLayout::columnsAndLineEnds() {
    const std::vector<PrintItem> items{
        {"", 6, 12, true},           // blank line: 12 down
        {"标题", 11, 20, true},      // column at the title size, line of 20
        {"(编号：1)", 6, 12, false}, //
        {"尾", 65, 12, true},        //
        {"姓名", 6, 12, false},      //
        {"", 0, 12, true},           // bare line end
        {"下一行", 1, 12, true},
    };
    const Placement p = placeItems(items, songMetrics(), 595, 842);
    QCOMPARE(p.pages, 1);
    // PlacedText rows are text, font size, page, x and y.
    const std::vector<PlacedText> expected{
        {"标题", 20, 0, 100, 12}, {"(编号：1)", 12, 0, 30, 32}, {"尾", 12, 0, 384, 32},
        {"姓名", 12, 0, 30, 44},  {"下一行", 12, 0, 0, 56},
    };
    QCOMPARE(p.texts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        QVERIFY2(p.texts[i] == expected[i], qPrintable(p.texts[i].text));
    QCOMPARE(p.bottom, 68.0);
    QCOMPARE(p.right, 396.0);
}

void TestPageLayout::itemPastItsColumnGoesToNextLine_data() {
    QTest::addColumn<Paper>("paper");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pushed");

    // A4: "姓    名: " from column 6 ends at column 16; ten Chinese characters reach column 36 exactly.
    QTest::newRow("A4 reaches column 36") << Paper::A4 << QStringLiteral("一二三四五六七八九十") << false;
    QTest::newRow("A4 passes column 36") << Paper::A4 << QStringLiteral("一二三四五六七八九十X") << true;
    // B5: "姓    名:" ends at column 15; the sex item is at column 32.
    QTest::newRow("B5 reaches column 32") << Paper::B5 << QStringLiteral("一二三四五六七八X") << false;
    QTest::newRow("B5 passes column 32") << Paper::B5 << QStringLiteral("一二三四五六七八XY") << true;
}

void TestPageLayout::itemPastItsColumnGoesToNextLine() {
    QFETCH(Paper, paper);
    QFETCH(QString, name);
    QFETCH(bool, pushed);

    ReportFields f = sampleFields();
    f.name = name;
    // A page this large keeps wrapping and page breaks out of the way; only the column rule can
    // move items.
    const Placement p = placeItems(layoutReport(f, paper), songMetrics(), 10000, 10000);
    const PlacedText* nameText = findText(p, QStringLiteral("姓"));
    const PlacedText* sex = findText(p, QStringLiteral("性"));
    const PlacedText* age = findText(p, QStringLiteral("年"));
    const PlacedText* date = findText(p, QStringLiteral("检查日期"));
    QVERIFY(nameText && sex && age && date);
    // Column 36 at 12 pt is 35 × 6 = 210 pt; column 32 is 186 pt.
    const double sexColumn = paper == Paper::A4 ? 35 * 6 : 31 * 6;
    QCOMPARE(sex->x, sexColumn);
    // A pushed item starts one 12 pt line lower at its own column. Age stays on that line, and the
    // date line comes 12 pt below it.
    QCOMPARE(sex->y, nameText->y + (pushed ? 12 : 0));
    QCOMPARE(age->y, sex->y);
    QCOMPARE(date->y, sex->y + 12);
}

void TestPageLayout::longPageContinuesOnNextPage() {
    ReportFields f = sampleFields();
    f.findings = sampleText(3000);
    const std::vector<PrintItem> items = layoutReport(f, Paper::A4);
    const double height = 800;
    // 76 + 60 × 12 = 796 fits under 800, and a 61st line would end at 808.
    const Placement p = placeItems(items, songMetrics(), 571, height);

    QString expected;
    for (const PrintItem& item : items)
        expected += item.text;
    QCOMPARE(joinedTexts(p), expected);

    // Below the 76 pt of the top lines come 104 lines of 12 pt: 60 on the first page, the rest on the second.
    QCOMPARE(p.pages, 2);
    double lastY = -1;
    int page = 0;
    for (const PlacedText& t : p.texts) {
        // The bottom of each text stays within the page height.
        QVERIFY(t.y + t.fontSize <= height);
        if (t.page != page) {
            // A new page is always the next one, and its first text starts at the top.
            QCOMPARE(t.page, page + 1);
            QCOMPARE(t.y, 0.0);
            page = t.page;
        } else {
            QVERIFY(t.y >= lastY);
        }
        lastY = t.y;
    }
    // The footer ends on the second page, index 1.
    QCOMPARE(p.texts.back().text, QStringLiteral("审核时间:2026-12-13"));
    QCOMPARE(p.texts.back().page, 1);
}

void TestPageLayout::longTextWrapsAtRightEdge() {
    const QString first = QStringLiteral("甲乙丙丁戊己庚辛壬癸甲乙丙丁戊己庚辛壬癸");
    const QString second = QStringLiteral("子丑寅卯辰巳午未申酉子丑寅卯辰巳午未申酉");
    const std::vector<PrintItem> items{{"姓名:" + first + second, 6, 12, false}, {"性别:男", 36, 12, true}};
    // From column 6 (30 pt) a 300 pt wide line holds "姓名:" and 20 Chinese characters.
    const Placement p = placeItems(items, songMetrics(), 300, 842);

    const std::vector<PlacedText> expected{
        {"姓名:" + first, 12, 0, 30, 0},
        {second, 12, 0, 30, 12},     // the continuation starts at the item's own column
        {"性别:男", 12, 0, 210, 24}, // the continuation has passed column 36
    };
    QCOMPARE(p.texts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        QVERIFY2(p.texts[i] == expected[i], qPrintable(p.texts[i].text));
    // The first line ends exactly at the width: 30 + 270 = 300 pt.
    QCOMPARE(p.right, 300.0);
}

// No application object is created; every test here measures text with songMetrics or not at all.
QTEST_APPLESS_MAIN(TestPageLayout)
#include "tst_page_layout.moc"
