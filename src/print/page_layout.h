#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace rs::print {

// The report as it is printed: the texts of the workspace fields, unchanged.
struct ReportFields {
    QString hospital;
    QString modality;
    QString number;
    QString filmNumber;
    QString name;
    QString sex;
    QString age;
    QString examDate;
    QString bodyPart;
    QString clinicalDoctor;
    QString findings;
    QString diagnosis;
    QString advice;
    QString reportingPhysician;
    QString reviewingPhysician;
    QString reviewDate;
    QString reportDate; // not on the page: it names the PDF file the report may be saved as
};

enum class Paper { A4, B5 };

// One item of the printer's text stream. `column` is a character column of the current font (1 is the left
// edge of the printable area); 0 means "where the print position already is", which is how a bare line end
// after a run of items is written. When `endsLine` is set the position moves to column 1 of the next line.
struct PrintItem {
    QString text;
    int column = 1;
    int fontSize = 12;
    bool endsLine = false;

    friend bool operator==(const PrintItem&, const PrintItem&) = default;
};

// How many blank lines follow a wrapped section: the whole part of base − n / W, none below 1. When
// `whenShort` is set, a text of at most W characters gets that many instead.
struct FillRule {
    int base = 0;
    std::optional<int> whenShort;
};

// Length in characters as the layout counts them: every character one, whatever its printed width.
int characterCount(const QString& text);

// The section text as it is wrapped: blanks trimmed at both ends and line breaks removed, lines joined.
QString joinedSectionText(const QString& text);

// Blank lines that follow a section of n characters wrapped at `width`.
int fillLineCount(int n, int width, const FillRule& fill);

// Appends a long text as lines of `width` characters at column 8, then the blank fill lines.
void PrintWrappedSection(std::vector<PrintItem>& page, const QString& field, int width, const FillRule& fill);

// Column of the report title for a title of `length` characters.
int titleColumn(int length);

// The whole page, item by item from the top.
std::vector<PrintItem> layoutReport(const ReportFields& fields, Paper paper);

} // namespace rs::print
