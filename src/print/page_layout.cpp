/*
 * Lays out a printed report as a flat list of PrintItem entries, from the top of the page down,
 * for A4 or B5 paper. layoutReport takes one fixed table of columns, label texts, title size, wrap
 * width and fill rules per paper from constantsFor. It places the header, the patient rows and the
 * signature rows itself. It hands the three long sections to PrintWrappedSection, which joins each
 * text into one line of characters, cuts it into chunks of the wrap width, and adds blank lines
 * counted by fillLineCount. Widths are counted in Unicode code points rather than UTF-16 units.
 */
#include "print/page_layout.h"

#include "codes/input_code.h"

#include <QList>
#include <algorithm>

namespace rs::print {

namespace {

// Font size of every item except the title and the blank line that follows it.
constexpr int TextFontSize = 12;
constexpr int EdgeColumn = 6;    // number, rules, headings, reporting physician
constexpr int SectionColumn = 8; // wrapped lines and their fill lines

// Everything that differs between A4 and B5. The A4 labels end in one more space than the B5
// labels.
struct PaperConstants {
    int titleSize;
    int ruleLength;
    int filmColumn;
    int middleColumn; // sex, body part
    int rightColumn;  // age, clinical doctor
    int noteColumn;
    int reviewerColumn;
    int reviewDateColumn;
    const char* nameLabel;
    const char* sexLabel;
    const char* ageLabel;
    const char* examDateLabel;
    const char* bodyPartLabel;
    const char* clinicalDoctorLabel;
    int wrapWidth;
    FillRule findingsFill;
    FillRule diagnosisFill;
    FillRule adviceFill;
};

// Both tables are function-local statics, so the returned reference stays valid for the whole
// program.
const PaperConstants& constantsFor(Paper paper) {
    static const PaperConstants a4{.titleSize = 20,
                                   .ruleLength = 43,
                                   .filmColumn = 65,
                                   .middleColumn = 36,
                                   .rightColumn = 62,
                                   .noteColumn = 38,
                                   .reviewerColumn = 40,
                                   .reviewDateColumn = 70,
                                   .nameLabel = "姓    名: ",
                                   .sexLabel = "性    别: ",
                                   .ageLabel = "年    龄: ",
                                   .examDateLabel = "检查日期: ",
                                   .bodyPartLabel = "检查部位: ",
                                   .clinicalDoctorLabel = "临床医生: ",
                                   .wrapWidth = 42,
                                   .findingsFill = {23, 14},
                                   .diagnosisFill = {10, {}},
                                   .adviceFill = {9, {}}};
    static const PaperConstants b5{.titleSize = 17,
                                   .ruleLength = 38,
                                   .filmColumn = 60,
                                   .middleColumn = 32,
                                   .rightColumn = 58,
                                   .noteColumn = 28,
                                   .reviewerColumn = 32,
                                   .reviewDateColumn = 58,
                                   .nameLabel = "姓    名:",
                                   .sexLabel = "性    别:",
                                   .ageLabel = "年    龄:",
                                   .examDateLabel = "检查日期:",
                                   .bodyPartLabel = "检查部位:",
                                   .clinicalDoctorLabel = "临床医生:",
                                   .wrapWidth = 36,
                                   .findingsFill = {16, 16},
                                   .diagnosisFill = {8, {}},
                                   .adviceFill = {6, {}}};
    // Any paper other than A4 gets the B5 table.
    return paper == Paper::A4 ? a4 : b5;
}

// Builds a string from `count` code points starting at index `from`. The uint list comes from
// toUcs4 and is read as char32_t with the same layout.
QString fromCodePoints(const QList<uint>& codePoints, qsizetype from, qsizetype count) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData() + from), count);
}

} // namespace

// A character outside the basic plane is stored as a surrogate pair but counts once here.
int characterCount(const QString& text) {
    return static_cast<int>(text.toUcs4().size());
}

// Every carriage return and line feed is removed with nothing put in its place, so two lines run
// straight together.
QString joinedSectionText(const QString& text) {
    QString joined = codes::trimBlanks(text);
    joined.remove(QStringLiteral("\n\r"));
    joined.remove(QStringLiteral("\r\n"));
    // The editor of this program ends its lines with a bare line feed; those lines are joined the same way.
    joined.remove(u'\n');
    joined.remove(u'\r');
    return joined;
}

// Example with width 42 and fill {23, 14}: 30 characters is short, so it gives 14. 84 characters
// gives 23·42−84 = 882, and 882/42 = 21. With fill {10, none}, 30 characters gives (420−30)/42 =
// 9.
int fillLineCount(int n, int width, const FillRule& fill) {
    if (n <= width && fill.whenShort)
        return std::max(0, *fill.whenShort);
    // whole part of base − n / width, in integers so that exact values such as 23 − 84 / 42 stay exact
    const int scaled = fill.base * width - n;
    // The value is kept only when base − n/width is at least 1. Otherwise the result is 0, which
    // also keeps a negative scaled value from reaching the division.
    return scaled >= width ? scaled / width : 0;
}

// Example with width 42: 100 characters make two full lines and a rest of 16. 84 characters make
// two full lines and an empty rest line. 42 characters make one line of 42, because the loop needs
// n > width. Empty text gives one empty line. The fill lines follow in each case.
void PrintWrappedSection(std::vector<PrintItem>& page, const QString& field, int width, const FillRule& fill) {
    // Counted and cut by whole characters, so a character outside the basic plane is never split.
    const QList<uint> text = joinedSectionText(field).toUcs4();
    const int n = static_cast<int>(text.size());
    qsizetype from = 0;
    if (n > width) {
        for (int i = 0; i < n / width; ++i, from += width)
            page.push_back({fromCodePoints(text, from, width), SectionColumn, TextFontSize, true});
    }
    // The rest; empty when n is a multiple of the width or the text is empty.
    page.push_back({fromCodePoints(text, from, n - from), SectionColumn, TextFontSize, true});
    // Fill lines are empty items at the section column, each one ending its line.
    for (int i = fillLineCount(n, width, fill); i > 0; --i)
        page.push_back({QString(), SectionColumn, TextFontSize, true});
}

// Example: a title of 15 characters starts at column 17, one of 16 to 18 characters at 15, and
// anything longer at 11.
int titleColumn(int length) {
    if (length <= 15)
        return 17;
    if (length <= 18)
        return 15;
    return 11;
}

// Items whose endsLine is false are followed by the next item on the same line. A blank item at
// column 0 then ends the row where printing already stands.
std::vector<PrintItem> layoutReport(const ReportFields& f, Paper paper) {
    const PaperConstants& c = constantsFor(paper);
    // A rule made of ruleLength copies of one character, used three times on the page.
    const QString rule(c.ruleLength, QChar(0x2501));
    const QString title = f.hospital + f.modality + QStringLiteral("检查报告书");
    const auto label = [](const char* text) { return QString::fromUtf8(text); };

    std::vector<PrintItem> page;
    // Three blank lines at text size come before the title.
    for (int i = 0; i < 3; ++i)
        page.push_back({QString(), EdgeColumn, TextFontSize, true});
    // The title column is chosen from the title's length in code points.
    page.push_back({title, titleColumn(characterCount(title)), c.titleSize, true});
    page.push_back({QString(), EdgeColumn, c.titleSize, true});
    // The number is trimmed and stays on the line. The film number follows on the same line at the
    // paper's film column.
    page.push_back({QStringLiteral("(编号：") + codes::trimBlanks(f.number) + u')', EdgeColumn, TextFontSize, false});
    page.push_back(
        {QStringLiteral("(摄片号：") + codes::trimBlanks(f.filmNumber) + u')', c.filmColumn, TextFontSize, true});
    page.push_back({rule, EdgeColumn, TextFontSize, true});
    // A blank line that starts at column 1.
    page.push_back({QString(), 1, TextFontSize, true});

    // Each patient row puts three labelled fields at the edge, middle and right columns. The
    // fields are printed as given, without trimming.
    page.push_back({label(c.nameLabel) + f.name, EdgeColumn, TextFontSize, false});
    page.push_back({label(c.sexLabel) + f.sex, c.middleColumn, TextFontSize, false});
    page.push_back({label(c.ageLabel) + f.age, c.rightColumn, TextFontSize, false});
    page.push_back({QString(), 0, TextFontSize, true});
    page.push_back({label(c.examDateLabel) + f.examDate, EdgeColumn, TextFontSize, false});
    page.push_back({label(c.bodyPartLabel) + f.bodyPart, c.middleColumn, TextFontSize, false});
    page.push_back({label(c.clinicalDoctorLabel) + f.clinicalDoctor, c.rightColumn, TextFontSize, false});
    page.push_back({QString(), 0, TextFontSize, true});
    page.push_back({rule, EdgeColumn, TextFontSize, true});

    // Each heading sits on its own line at the edge column, and its section is wrapped below it at
    // column 8 with that section's own fill rule.
    page.push_back({QStringLiteral("影像表现:"), EdgeColumn, TextFontSize, true});
    PrintWrappedSection(page, f.findings, c.wrapWidth, c.findingsFill);
    page.push_back({QStringLiteral("影像诊断:"), EdgeColumn, TextFontSize, true});
    PrintWrappedSection(page, f.diagnosis, c.wrapWidth, c.diagnosisFill);
    page.push_back({QStringLiteral("建议:"), EdgeColumn, TextFontSize, true});
    PrintWrappedSection(page, f.advice, c.wrapWidth, c.adviceFill);

    // The note keeps the same place whatever the sections' lengths, because each section's fill
    // lines shrink as its text grows.
    page.push_back(
        {QStringLiteral("(注：本报告仅供院内医生临床参考，无医师章无效。)"), c.noteColumn, TextFontSize, true});
    page.push_back({rule, EdgeColumn, TextFontSize, true});
    // The reporting and reviewing physicians share one line. The review date ends it.
    page.push_back({QStringLiteral("报告医师：") + f.reportingPhysician, EdgeColumn, TextFontSize, false});
    page.push_back({QStringLiteral("审核医师：") + f.reviewingPhysician, c.reviewerColumn, TextFontSize, false});
    page.push_back({QStringLiteral("审核时间:") + f.reviewDate, c.reviewDateColumn, TextFontSize, true});
    return page;
}

} // namespace rs::print
