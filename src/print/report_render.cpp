/*
 * Turns a report's print items into pages on any Qt paged device, and turns a report into a PDF.
 * drawItems measures text with fonts made for the device's own resolution, lets placeItems decide
 * where each text goes, then paints the texts in order and opens new sheets as the placement asks.
 * reportPdf runs this on a PDF writer at 1200 dpi that writes into memory. printReportToPdf checks
 * the target path first, then makes the PDF, then writes the file for its owner only.
 */
#include "print/report_render.h"

#include "common/safe_file.h"
#include "print/text_stream.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <map>

namespace rs::print {

namespace {

constexpr double MarginPoints = 12;

// The result keeps ok false and pages 0; only the message is set.
PrintResult failure(const QString& error) {
    PrintResult result;
    result.error = error;
    return result;
}

// Font and measurements per point size, on the device's own resolution.
class PrinterFonts {
public:
    // The device must outlive this object, because metrics are made against it, so that widths and
    // line heights match its resolution.
    explicit PrinterFonts(QPaintDevice& device) : m_device(device) {}

    const QFont& font(int size) { return entry(size).font; }
    const QFontMetricsF& metrics(int size) { return entry(size).metrics; }

    // The lambdas capture this, so the TextMetrics may only be used while this PrinterFonts lives,
    // as drawItems does around placeItems.
    TextMetrics textMetrics() {
        return {[this](int size) { return metrics(size).averageCharWidth(); },
                [this](int size) { return metrics(size).lineSpacing(); },
                [this](const QString& text, int size) { return metrics(size).horizontalAdvance(text); }};
    }

private:
    struct Entry {
        QFont font;
        QFontMetricsF metrics;
    };
    // A size's font and metrics are built on first request and cached after that. Map nodes never
    // move, so references from font() and metrics() stay valid when later sizes are added.
    const Entry& entry(int size) {
        auto it = m_entries.find(size);
        if (it == m_entries.end()) {
            const QFont font = reportFont(size);
            it = m_entries.emplace(size, Entry{font, QFontMetricsF(font, &m_device)}).first;
        }
        return it->second;
    }

    QPaintDevice& m_device;
    std::map<int, Entry> m_entries;
};

} // namespace

PrintResult drawItems(QPagedPaintDevice& device, int resolution, const std::vector<PrintItem>& items,
                      const QString& target, const std::function<bool()>& failed) {
    QPainter painter;
    if (!painter.begin(&device))
        return failure(QStringLiteral("无法打开%1。").arg(target));

    PrinterFonts fonts(device);
    // The printable area inside the page margins, in device pixels; placement coordinates use the
    // same pixels, measured from this area's corner.
    const QRectF area = device.pageLayout().paintRectPixels(resolution);
    const Placement placement = placeItems(items, fonts.textMetrics(), area.width(), area.height());

    // The index of the sheet being painted. A text on page 2 while page is 0 makes the loop below
    // open two new sheets first.
    int page = 0;
    for (const PlacedText& text : placement.texts) {
        for (; page < text.page; ++page) {
            if (!device.newPage()) {
                painter.end();
                return failure(QStringLiteral("%1无法开始新的一页。").arg(target));
            }
        }
        painter.setFont(fonts.font(text.fontSize));
        // The placed y is the top of the line, and drawText takes a baseline, so the ascent is
        // added.
        painter.drawText(QPointF(text.x, text.y + fonts.metrics(text.fontSize).ascent()), text.text);
    }
    // failed() is asked only after end() has finished the document, so it can report an error that
    // showed only when the document was finished.
    if (!painter.end() || failed())
        return failure(QStringLiteral("%1报告了错误，报告可能没有打印出来。").arg(target));

    PrintResult result;
    result.ok = true;
    // With no placed text at all, this still reports one page.
    result.pages = page + 1;
    // At 1200 dpi one pixel is 0.06 pt, so 1200 pixels give 72 pt.
    const double pointsPerPixel = 72.0 / resolution;
    result.extent = QSizeF(placement.right * pointsPerPixel, placement.bottom * pointsPerPixel);
    return result;
}

QFont reportFont(int pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("AR PL UMing CN"), QStringLiteral("SimSun")});
    font.setStyleHint(QFont::Serif);
    font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    // The columns add up character by character, as on the original printer.
    font.setKerning(false);
    return font;
}

QPageLayout pageLayoutFor(Paper paper) {
    // Every paper that is not A4 gets JIS B5.
    const QPageSize size(paper == Paper::A4 ? QPageSize::A4 : QPageSize::JisB5);
    const QMarginsF margins(MarginPoints, MarginPoints, MarginPoints, MarginPoints);
    return QPageLayout(size, QPageLayout::Portrait, margins, QPageLayout::Point);
}

QString reportTitle(const ReportFields& fields) {
    return fields.hospital + fields.modality + QStringLiteral("检查报告书");
}

PrintResult printItems(QPdfWriter& writer, const std::vector<PrintItem>& items) {
    // failed always answers false, so only begin, newPage and end can make this print fail.
    return drawItems(writer, writer.resolution(), items, QStringLiteral("PDF文档"), [] { return false; });
}

QByteArray reportPdf(const ReportFields& fields, Paper paper, PrintResult* result) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PrintResult printed;
    {
        QPdfWriter writer(&buffer);
        // Fonts are measured at this resolution, and placement pixels are in it.
        writer.setResolution(1200);
        writer.setTitle(reportTitle(fields));
        const QPageLayout layout = pageLayoutFor(paper);
        if (!writer.setPageLayout(layout)) {
            // Margins below the writer's own minimum: its own margins are used.
            writer.setPageSize(layout.pageSize());
            writer.setPageOrientation(QPageLayout::Portrait);
        }
        printed = printItems(writer, layoutReport(fields, paper));
    }
    if (result)
        *result = printed;
    // A failed print gives an empty array, never a partial document.
    return printed.ok ? buffer.data() : QByteArray();
}

PrintResult printReportToPdf(const QString& path, const ReportFields& fields, Paper paper) {
    // Refused before the page is made: a device, pipe or link is never replaced by the file.
    if (const QString problem = notRegularFileProblem(QFileInfo(path).absoluteFilePath()); !problem.isEmpty())
        return failure(QStringLiteral("无法写入文件：") + problem);
    PrintResult result;
    const QByteArray pdf = reportPdf(fields, paper, &result);
    if (!result.ok)
        return result;
    // The page holds patient data: the file is for its owner only.
    if (const QString problem = writeFileSafely(path, pdf, FileAccess::OwnerOnly); !problem.isEmpty())
        return failure(problem);
    return result;
}

} // namespace rs::print
