#pragma once

#include "print/report_render.h"

#include <QString>
#include <functional>
#include <memory>
#include <type_traits>

class QPrinter;
class QWidget;

namespace rs::print {

// Printing with Qt Print Support and the dialogs around it: the printer, the print server, the save dialog. The page
// itself is drawn by print/report_render.

// drawItems on a printer.
PrintResult printItems(QPrinter& printer, const std::vector<PrintItem>& items);

// Prints the report's page on the printer as it is set up: its own paper, orientation and printable area.
PrintResult printReport(QPrinter& printer, const ReportFields& fields, Paper paper);

// Prints the report on the default printer through the print server (printReportOnServer). With no printer, the
// user is asked whether to save it as a PDF file instead and chooses the file. A failure, or a job the server
// refused or could not be given, is shown to the user. True only when the page was produced: saved, or accepted
// by the print server. where (when given) is told where the page went: "打印机" or "PDF 文件 " and the path.
bool printReportInteractive(QWidget* parent, const ReportFields& fields, Paper paper, QString* where = nullptr);

// The name suggested for the PDF file of a report: the patient's name, the report's number and its date, joined by
// "-", as "张三-14-2026-12-13.pdf". Characters a file name cannot hold (/ \ : * ? " < > | and control characters)
// become "_"; an empty name gives "检查报告书", an empty number or date is left out, and a name too long for a
// file name (255 bytes) is shortened.
QString pdfFileName(const QString& name, const QString& number, const QString& date);

// Where the save dialog suggests the report's PDF file: pdfFileName in the folder a PDF file was last saved to
// with the dialog (remembered in the user's own settings of the program), else in the user's documents folder.
QString suggestedPdfPath(const ReportFields& fields);

// The file the user chooses for the report's PDF in the save dialog, which suggests suggestedPdfPath (the chooser
// seam answers instead where a test set one); empty when the choice is cancelled.
QString askPdfPath(QWidget* parent, const ReportFields& fields);

// Seams. The printer to use instead of the print server (null: no printer is installed) and the PDF file chosen by
// the user (empty when the choice is cancelled), offered the suggested path as the dialog is. An empty function
// restores the real one.
using PrinterFactory = std::function<std::unique_ptr<QPrinter>()>;
using PdfPathChooser = std::function<QString(QWidget* parent, const QString& suggestedPath)>;
void setPrinterFactory(PrinterFactory factory);
void setPdfPathChooser(PdfPathChooser chooser);
// A chooser that does not look at the suggestion.
template <class Chooser>
requires std::is_invocable_r_v<QString, Chooser&, QWidget*>
void setPdfPathChooser(Chooser chooser) {
    setPdfPathChooser(PdfPathChooser(
        [chooser = std::move(chooser)](QWidget* parent, const QString&) mutable { return chooser(parent); }));
}

} // namespace rs::print
