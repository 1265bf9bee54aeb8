#include "print/text_stream.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace rs::print {

namespace {

// Rounding in the font metrics must not push an item that ends exactly on a column to the next line.
constexpr double Tolerance = 1e-3;

// Length (in UTF-16 units) of the longest run of whole characters from the start of `text` whose advance is at
// most `room`.
qsizetype fittingPrefix(const QString& text, double room, int fontSize, const TextMetrics& m) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype fits = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        if (m.advance(text.left(end), fontSize) > room + Tolerance)
            break;
        fits = end;
    }
    return fits;
}

qsizetype firstCharacterLength(const QString& text) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    return end > 0 ? end : text.size();
}

class Stream {
public:
    Stream(const TextMetrics& metrics, double width, double height)
        : m_metrics(metrics), m_width(width), m_height(height) {}

    void place(const PrintItem& item) {
        m_size = item.fontSize;
        double column = m_x;
        if (item.column >= 1) {
            column = (item.column - 1) * m_metrics.averageCharWidth(m_size);
            // A column beyond the paper (only possible with a very wide font) is taken as the left edge.
            if (column >= m_width)
                column = 0;
            if (m_x > column + Tolerance)
                newLine();
            m_x = column;
            ensureLineFits();
        }
        QString rest = item.text;
        while (!rest.isEmpty()) {
            ensureLineFits();
            qsizetype n = fittingPrefix(rest, m_width - m_x, m_size, m_metrics);
            if (n == 0 && m_x > 0) {
                newLine();
                continue;
            }
            if (n == 0) // a single character wider than the paper: it is printed all the same
                n = firstCharacterLength(rest);
            put(rest.left(n));
            rest.remove(0, n);
            if (!rest.isEmpty()) {
                newLine();
                const double first = m_metrics.advance(rest.left(firstCharacterLength(rest)), m_size);
                m_x = column + first <= m_width + Tolerance ? column : 0;
            }
        }
        if (item.endsLine)
            newLine();
    }

    Placement result() {
        m_placement.pages = m_placement.texts.empty() ? 1 : m_placement.texts.back().page + 1;
        return std::move(m_placement);
    }

private:
    double lineHeight() const { return m_metrics.lineHeight(m_size); }

    void newLine() {
        m_x = 0;
        m_y += lineHeight();
    }

    void ensureLineFits() {
        if (m_y > 0 && m_y + lineHeight() > m_height + Tolerance) {
            ++m_page;
            m_y = 0;
        }
    }

    void put(const QString& text) {
        m_placement.texts.push_back({text, m_size, m_page, m_x, m_y});
        m_x += m_metrics.advance(text, m_size);
        m_placement.right = std::max(m_placement.right, m_x);
        m_placement.bottom = std::max(m_placement.bottom, m_y + lineHeight());
    }

    const TextMetrics& m_metrics;
    const double m_width;
    const double m_height;
    Placement m_placement;
    int m_size = 12;
    int m_page = 0;
    double m_x = 0;
    double m_y = 0;
};

} // namespace

Placement placeItems(const std::vector<PrintItem>& items, const TextMetrics& metrics, double width, double height) {
    Stream stream(metrics, width, height);
    for (const PrintItem& item : items)
        stream.place(item);
    return stream.result();
}

} // namespace rs::print
