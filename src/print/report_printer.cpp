#include "report_printer.h"

#include "message_box.h"
#include "text_stream.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <map>

namespace rs::print {

namespace {

constexpr double kMarginPoints = 12;

std::unique_ptr<QPrinter> defaultPrinter() {
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        const QList<QPrinterInfo> installed = QPrinterInfo::availablePrinters();
        if (installed.isEmpty())
            return nullptr;
        info = installed.front();
    }
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

QString choosePdfPath(QWidget* parent) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("将报告保存为PDF文件"),
                                                QDir(folder).filePath(QStringLiteral("检查报告书.pdf")),
                                                QStringLiteral("PDF文件 (*.pdf)"));
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    return path;
}

PrinterFactory& printerFactory() {
    static PrinterFactory factory;
    return factory;
}

PdfPathChooser& pdfPathChooser() {
    static PdfPathChooser chooser;
    return chooser;
}

QString printerName(const QPrinter& printer) {
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return QStringLiteral("PDF文件“%1”").arg(QDir::toNativeSeparators(printer.outputFileName()));
    return QStringLiteral("打印机“%1”").arg(printer.printerName());
}

PrintResult failure(const QString& error) {
    PrintResult result;
    result.error = error;
    return result;
}

// Font and measurements per point size, on the printer's own resolution.
class PrinterFonts {
public:
    explicit PrinterFonts(QPrinter& printer) : m_printer(printer) {}

    const QFont& font(int size) { return entry(size).font; }
    const QFontMetricsF& metrics(int size) { return entry(size).metrics; }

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
    const Entry& entry(int size) {
        auto it = m_entries.find(size);
        if (it == m_entries.end()) {
            const QFont font = reportFont(size);
            it = m_entries.emplace(size, Entry{font, QFontMetricsF(font, &m_printer)}).first;
        }
        return it->second;
    }

    QPrinter& m_printer;
    std::map<int, Entry> m_entries;
};

} // namespace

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
    const QPageSize size(paper == Paper::A4 ? QPageSize::A4 : QPageSize::JisB5);
    const QMarginsF margins(kMarginPoints, kMarginPoints, kMarginPoints, kMarginPoints);
    return QPageLayout(size, QPageLayout::Portrait, margins, QPageLayout::Point);
}

PrintResult printItems(QPrinter& printer, const std::vector<PrintItem>& items) {
    QPainter painter;
    if (!painter.begin(&printer))
        return failure(QStringLiteral("无法打开%1。").arg(printerName(printer)));

    PrinterFonts fonts(printer);
    const QRectF area = printer.pageRect(QPrinter::DevicePixel);
    const Placement placement = placeItems(items, fonts.textMetrics(), area.width(), area.height());

    int page = 0;
    for (const PlacedText& text : placement.texts) {
        for (; page < text.page; ++page) {
            if (!printer.newPage()) {
                painter.end();
                return failure(QStringLiteral("%1无法开始新的一页。").arg(printerName(printer)));
            }
        }
        painter.setFont(fonts.font(text.fontSize));
        painter.drawText(QPointF(text.x, text.y + fonts.metrics(text.fontSize).ascent()), text.text);
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return failure(QStringLiteral("%1报告了错误，报告可能没有打印出来。").arg(printerName(printer)));

    PrintResult result;
    result.ok = true;
    result.pages = page + 1;
    const double pointsPerPixel = 72.0 / printer.resolution();
    result.extent = QSizeF(placement.right * pointsPerPixel, placement.bottom * pointsPerPixel);
    return result;
}

PrintResult printReport(QPrinter& printer, const ReportFields& fields, Paper paper) {
    const QPageLayout layout = pageLayoutFor(paper);
    if (!printer.setPageLayout(layout)) {
        // The printer may refuse margins below its own unprintable border; its own margins are then used.
        printer.setPageSize(layout.pageSize());
        printer.setPageOrientation(QPageLayout::Portrait);
    }
    printer.setDocName(fields.hospital + fields.modality + QStringLiteral("检查报告书"));
    return printItems(printer, layoutReport(fields, paper));
}

PrintResult printReportToPdf(const QString& path, const ReportFields& fields, Paper paper) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    return printReport(printer, fields, paper);
}

bool hasInstalledPrinter() {
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

bool printReportInteractive(QWidget* parent, const ReportFields& fields, Paper paper) {
    const PrinterFactory& factory = printerFactory();
    std::unique_ptr<QPrinter> printer = factory ? factory() : defaultPrinter();
    PrintResult result;
    if (printer) {
        result = printReport(*printer, fields, paper);
    } else {
        if (!MessageBox::question(parent, QStringLiteral("没有安装打印机，是否将报告保存为PDF文件？")))
            return false;
        const PdfPathChooser& chooser = pdfPathChooser();
        const QString path = chooser ? chooser(parent) : choosePdfPath(parent);
        if (path.isEmpty())
            return false;
        result = printReportToPdf(path, fields, paper);
    }
    if (!result.ok) {
        MessageBox::warning(parent, QStringLiteral("打印失败：") + result.error);
        return false;
    }
    return true;
}

void setPrinterFactory(PrinterFactory factory) {
    printerFactory() = std::move(factory);
}
void setPdfPathChooser(PdfPathChooser chooser) {
    pdfPathChooser() = std::move(chooser);
}

} // namespace rs::print
