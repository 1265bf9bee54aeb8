#include "print/report_printer.h"

#include "common/safe_file.h"
#include "print/print_server.h"
#include "print/text_stream.h"
#include "widgets/message_box.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSettings>
#include <QStandardPaths>
#include <map>

namespace rs::print {

namespace {

constexpr double MarginPoints = 12;

// The user's own settings of the program (not the department's settings file beside it, which the user may not
// write): the folder of the last PDF file saved with the dialog.
const QString PdfFolderKey = QStringLiteral("pdf/folder");

QSettings userSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("ReportStation"),
                     QStringLiteral("reportstation"));
}

QString choosePdfPath(QWidget* parent, const QString& suggested) {
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("将报告保存为PDF文件"), suggested,
                                                QStringLiteral("PDF文件 (*.pdf)"));
    if (path.isEmpty())
        return path;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    QSettings settings = userSettings();
    settings.setValue(PdfFolderKey, QFileInfo(path).absolutePath());
    return path;
}

bool unfitForFileName(QChar c) {
    return c.category() == QChar::Other_Control || QStringView(u"/\\:*?\"<>|").contains(c);
}

// The length of the last character of `text`: two for a surrogate pair.
qsizetype lastCharacterLength(const QString& text) {
    return text.size() >= 2 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate() ? 2 : 1;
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

// Font and measurements per point size, on the device's own resolution.
class PrinterFonts {
public:
    explicit PrinterFonts(QPaintDevice& device) : m_device(device) {}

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
            it = m_entries.emplace(size, Entry{font, QFontMetricsF(font, &m_device)}).first;
        }
        return it->second;
    }

    QPaintDevice& m_device;
    std::map<int, Entry> m_entries;
};

// Draws the items on the pages of a printer or PDF writer; `target` names it in messages and `failed` asks it
// whether it failed after the painting.
PrintResult drawItems(QPagedPaintDevice& device, int resolution, const std::vector<PrintItem>& items,
                      const QString& target, const std::function<bool()>& failed) {
    QPainter painter;
    if (!painter.begin(&device))
        return failure(QStringLiteral("无法打开%1。").arg(target));

    PrinterFonts fonts(device);
    const QRectF area = device.pageLayout().paintRectPixels(resolution);
    const Placement placement = placeItems(items, fonts.textMetrics(), area.width(), area.height());

    int page = 0;
    for (const PlacedText& text : placement.texts) {
        for (; page < text.page; ++page) {
            if (!device.newPage()) {
                painter.end();
                return failure(QStringLiteral("%1无法开始新的一页。").arg(target));
            }
        }
        painter.setFont(fonts.font(text.fontSize));
        painter.drawText(QPointF(text.x, text.y + fonts.metrics(text.fontSize).ascent()), text.text);
    }
    if (!painter.end() || failed())
        return failure(QStringLiteral("%1报告了错误，报告可能没有打印出来。").arg(target));

    PrintResult result;
    result.ok = true;
    result.pages = page + 1;
    const double pointsPerPixel = 72.0 / resolution;
    result.extent = QSizeF(placement.right * pointsPerPixel, placement.bottom * pointsPerPixel);
    return result;
}

// The wait cursor while the print server is asked, restored before anything is said.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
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

QString pdfFileName(const QString& name, const QString& number, const QString& date) {
    const auto cleaned = [](const QString& text) {
        QString part = text.trimmed();
        for (QChar& c : part)
            if (unfitForFileName(c))
                c = u'_';
        return part;
    };
    QString stem = cleaned(name);
    if (stem.isEmpty())
        stem = QStringLiteral("检查报告书");
    QString tail;
    for (const QString& part : {cleaned(number), cleaned(date)})
        if (!part.isEmpty())
            tail += u'-' + part;
    const QString suffix = QStringLiteral(".pdf");
    // A file name holds at most 255 bytes: the name gives way first, then the number and date.
    constexpr qsizetype MaxBytes = 255;
    const auto fits = [&] { return (stem + tail + suffix).toUtf8().size() <= MaxBytes; };
    while (!fits() && stem.size() > 1)
        stem.chop(lastCharacterLength(stem));
    while (!fits() && !tail.isEmpty())
        tail.chop(lastCharacterLength(tail));
    return stem + tail + suffix;
}

QString suggestedPdfPath(const ReportFields& fields) {
    QString folder = userSettings().value(PdfFolderKey).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    return QDir(folder).filePath(pdfFileName(fields.name, fields.number, fields.reportDate));
}

QString askPdfPath(QWidget* parent, const ReportFields& fields) {
    const PdfPathChooser& chooser = pdfPathChooser();
    const QString suggested = suggestedPdfPath(fields);
    return chooser ? chooser(parent, suggested) : choosePdfPath(parent, suggested);
}

QPageLayout pageLayoutFor(Paper paper) {
    const QPageSize size(paper == Paper::A4 ? QPageSize::A4 : QPageSize::JisB5);
    const QMarginsF margins(MarginPoints, MarginPoints, MarginPoints, MarginPoints);
    return QPageLayout(size, QPageLayout::Portrait, margins, QPageLayout::Point);
}

QString reportTitle(const ReportFields& fields) {
    return fields.hospital + fields.modality + QStringLiteral("检查报告书");
}

PrintResult printItems(QPrinter& printer, const std::vector<PrintItem>& items) {
    return drawItems(printer, printer.resolution(), items, printerName(printer),
                     [&printer] { return printer.printerState() == QPrinter::Error; });
}

PrintResult printItems(QPdfWriter& writer, const std::vector<PrintItem>& items) {
    return drawItems(writer, writer.resolution(), items, QStringLiteral("PDF文档"), [] { return false; });
}

PrintResult printReport(QPrinter& printer, const ReportFields& fields, Paper paper) {
    printer.setDocName(reportTitle(fields));
    return printItems(printer, layoutReport(fields, paper));
}

QByteArray reportPdf(const ReportFields& fields, Paper paper, PrintResult* result) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PrintResult printed;
    {
        QPdfWriter writer(&buffer);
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

bool printReportInteractive(QWidget* parent, const ReportFields& fields, Paper paper, QString* where) {
    PrintResult result;
    QString output = QStringLiteral("打印机");
    bool noPrinter = false;
    if (const PrinterFactory& factory = printerFactory()) {
        if (std::unique_ptr<QPrinter> printer = factory())
            result = printReport(*printer, fields, paper);
        else
            noPrinter = true;
    } else {
        ServerJob job;
        {
            WaitCursor wait;
            job = printReportOnServer(fields, paper);
        }
        noPrinter = job.outcome == ServerJob::Outcome::NoPrinter;
        result.ok = job.outcome == ServerJob::Outcome::Accepted;
        result.error = job.error;
    }
    if (noPrinter) {
        if (!MessageBox::question(parent, QStringLiteral("没有安装打印机，是否将报告保存为PDF文件？")))
            return false;
        const QString path = askPdfPath(parent, fields);
        if (path.isEmpty())
            return false;
        result = printReportToPdf(path, fields, paper);
        output = QStringLiteral("PDF 文件 ") + path;
    }
    if (!result.ok) {
        MessageBox::warning(parent, adminlog::Failure::PrintFailed, QStringLiteral("打印失败：") + result.error);
        return false;
    }
    if (where)
        *where = output;
    return true;
}

void setPrinterFactory(PrinterFactory factory) {
    printerFactory() = std::move(factory);
}
void setPdfPathChooser(PdfPathChooser chooser) {
    pdfPathChooser() = std::move(chooser);
}

} // namespace rs::print
