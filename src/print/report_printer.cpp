/*
 * Connects the report workflow to printing and to saving as a PDF file. printReportInteractive
 * prints through a replaceable printer factory when one is set, and otherwise hands the job to the
 * print server behind a wait cursor. When no printer is found it offers a PDF file instead. The
 * PDF path is suggested from a folder remembered in the user's settings and a file name built from
 * the report's name, number and report date. setPrinterFactory and setPdfPathChooser replace
 * function-local statics, so calls that follow use the replacements.
 */
#include "print/report_printer.h"

#include "print/print_server.h"
#include "widgets/message_box.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrinter>
#include <QSettings>
#include <QStandardPaths>

namespace rs::print {

namespace {

// The user's own settings of the program (not the department's settings file beside it, which the user may not
// write): the folder of the last PDF file saved with the dialog.
const QString PdfFolderKey = QStringLiteral("pdf/folder");

// A new QSettings object is built on each call. All of them read and write the same per-user INI
// file.
QSettings userSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("ReportStation"),
                     QStringLiteral("reportstation"));
}

// An empty path means the dialog was cancelled. It is returned as it is, and the remembered folder
// is not changed.
QString choosePdfPath(QWidget* parent, const QString& suggested) {
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("将报告保存为PDF文件"), suggested,
                                                QStringLiteral("PDF文件 (*.pdf)"));
    if (path.isEmpty())
        return path;
    // ".pdf" is added only when the name has no suffix at all, so a name such as "report.txt" is
    // kept unchanged.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    QSettings settings = userSettings();
    settings.setValue(PdfFolderKey, QFileInfo(path).absolutePath());
    return path;
}

// Control characters and the listed separator and wildcard characters are replaced in file names.
bool unfitForFileName(QChar c) {
    return c.category() == QChar::Other_Control || QStringView(u"/\\:*?\"<>|").contains(c);
}

// The length of the last character of `text`: two for a surrogate pair.
qsizetype lastCharacterLength(const QString& text) {
    return text.size() >= 2 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate() ? 2 : 1;
}

// An empty factory selects the print server path in printReportInteractive.
PrinterFactory& printerFactory() {
    static PrinterFactory factory;
    return factory;
}

// An empty chooser selects the file dialog in askPdfPath.
PdfPathChooser& pdfPathChooser() {
    static PdfPathChooser chooser;
    return chooser;
}

// The name of the output that appears in drawing error messages.
QString printerName(const QPrinter& printer) {
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return QStringLiteral("PDF文件“%1”").arg(QDir::toNativeSeparators(printer.outputFileName()));
    return QStringLiteral("打印机“%1”").arg(printer.printerName());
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

// Example: name " a/b ", number "12" and empty date give "a_b-12.pdf". An empty name gives the
// default stem instead.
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
    // Each chop removes one whole character, a surrogate pair as one, so no half pair is left. The
    // stem keeps at least one unit before the tail is cut.
    while (!fits() && stem.size() > 1)
        stem.chop(lastCharacterLength(stem));
    while (!fits() && !tail.isEmpty())
        tail.chop(lastCharacterLength(tail));
    return stem + tail + suffix;
}

// The folder is tried in this order: the remembered folder, then Documents, then the home folder.
// A folder that no longer exists is skipped.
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

// drawItems is given the printer's resolution, a name for its messages, and a check that reports
// when the printer has entered its error state.
PrintResult printItems(QPrinter& printer, const std::vector<PrintItem>& items) {
    return drawItems(printer, printer.resolution(), items, printerName(printer),
                     [&printer] { return printer.printerState() == QPrinter::Error; });
}

PrintResult printReport(QPrinter& printer, const ReportFields& fields, Paper paper) {
    // The document name is set before drawing starts.
    printer.setDocName(reportTitle(fields));
    return printItems(printer, layoutReport(fields, paper));
}

bool printReportInteractive(QWidget* parent, const ReportFields& fields, Paper paper, QString* where) {
    PrintResult result;
    QString output = QStringLiteral("打印机");
    bool noPrinter = false;
    // With a factory, a null printer from it counts as having no printer.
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
        // Both NoPrinter and Failed leave ok false. For NoPrinter the PDF branch below replaces
        // the result.
        result.ok = job.outcome == ServerJob::Outcome::Accepted;
        result.error = job.error;
    }
    // The user can decline the offer or cancel the dialog. Either way the function returns false
    // without a warning.
    if (noPrinter) {
        if (!MessageBox::question(parent, QStringLiteral("没有安装打印机，是否将报告保存为PDF文件？")))
            return false;
        const QString path = askPdfPath(parent, fields);
        if (path.isEmpty())
            return false;
        result = printReportToPdf(path, fields, paper);
        output = QStringLiteral("PDF 文件 ") + path;
    }
    // Failures from the printer, the server or the PDF file all end in the same warning.
    if (!result.ok) {
        MessageBox::warning(parent, adminlog::Failure::PrintFailed, QStringLiteral("打印失败：") + result.error);
        return false;
    }
    // `where` is written only on success, and only when a pointer was given.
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
