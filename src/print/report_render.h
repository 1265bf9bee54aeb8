#pragma once

#include "print/page_layout.h"

#include <QByteArray>
#include <QFont>
#include <QPageLayout>
#include <QSizeF>
#include <QString>
#include <functional>
#include <vector>

class QPagedPaintDevice;
class QPdfWriter;

namespace rs::print {

// The report's page drawn with Qt Gui alone (QPainter on a PDF writer or any paged device): no widgets, no print
// dialog, so that the admin tool and the page for the PACS make the same page as the printer without them.

// The face the page was laid out for is a Song typeface whose average character width is half its size and whose
// line is about as high as its size; AR PL UMing is such a face (6 pt and 12.66 pt at 12 pt), so both papers'
// fullest pages stay on one sheet. SimSun, the classic Song face, is the stand-in where UMing is missing.
QFont reportFont(int pointSize);

// The paper of each layout where the program makes a PDF file itself (a printer keeps its own paper): portrait,
// printed from 12 pt (about 4.2 mm) inside each edge, the unprintable border of a common office printer, which is
// where the page was meant to start. B5 is the 182 × 257 mm sheet that printers offer as "B5" (JIS B5); the
// layout's widest B5 line (486 pt) would leave almost no border on the narrower 176 mm ISO sheet.
QPageLayout pageLayoutFor(Paper paper);

// The report's title, which also names its print job and PDF document.
QString reportTitle(const ReportFields& fields);

struct PrintResult {
    bool ok = false;
    QString error; // why nothing or not everything was produced, for the user
    int pages = 0;
    QSizeF extent; // furthest right and lowest point reached by text, in points from the printable area's corner
};

// Draws the items on the pages of a printer or PDF writer of `resolution` dots per inch with the report font and
// ends the document; `target` names the device in messages and `failed` asks it whether it failed after the
// painting. The device's page layout is used as it is: a page that does not fit continues on the next sheet.
PrintResult drawItems(QPagedPaintDevice& device, int resolution, const std::vector<PrintItem>& items,
                      const QString& target, const std::function<bool()>& failed);

// drawItems on a PDF writer.
PrintResult printItems(QPdfWriter& writer, const std::vector<PrintItem>& items);

// The report as a PDF document, on the paper of `paper` (pageLayoutFor); empty when it could not be made (result, when
// given, tells why).
QByteArray reportPdf(const ReportFields& fields, Paper paper, PrintResult* result = nullptr);

// The report as a PDF file at `path` (reportPdf), written whole or not at all and readable by its owner only
// (writeFileSafely): a failure to write it is a failure of the print.
PrintResult printReportToPdf(const QString& path, const ReportFields& fields, Paper paper);

} // namespace rs::print
