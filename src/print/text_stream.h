#pragma once

#include "print/page_layout.h"

#include <functional>

namespace rs::print {

// Font measurements the text stream needs, for the printer's font at a given point size. All lengths are in
// one unit of the caller's choice (the printer's device pixels, or whole columns in tests).
struct TextMetrics {
    std::function<double(int fontSize)> averageCharWidth; // one column
    std::function<double(int fontSize)> lineHeight;       // distance from one line to the next
    std::function<double(const QString& text, int fontSize)> advance;
};

// A piece of text with its place: top-left corner of its line box within the printable area of `page`.
struct PlacedText {
    QString text;
    int fontSize = 12;
    int page = 0;
    double x = 0;
    double y = 0;

    friend bool operator==(const PlacedText&, const PlacedText&) = default;
};

struct Placement {
    std::vector<PlacedText> texts;
    int pages = 1;
    double right = 0;  // furthest right edge of any text
    double bottom = 0; // lowest line bottom holding text, on any page
};

// Places the items as a printer's text stream does. Column n lies n − 1 column widths from the left edge; an
// item whose column the line has already passed goes to that column of the next line; a line end moves one line
// height of the current font down. A line that does not fit below the last one starts a new page, and a text
// running past the right edge goes on in the next line, at its own column when there is room, so nothing is
// placed outside the `width` × `height` area and nothing is lost.
Placement placeItems(const std::vector<PrintItem>& items, const TextMetrics& metrics, double width, double height);

} // namespace rs::print
