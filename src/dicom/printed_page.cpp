#include "dicom/printed_page.h"

#include "dicom/dicom_records.h"
#include "print/report_printer.h"

#include <QFile>
#include <QTemporaryDir>

namespace rs::dicom {

QByteArray reportPdf(const print::ReportFields& fields, print::Paper paper) {
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    if (!print::printReportToPdf(path, fields, paper).ok)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

PrintedPage::PrintedPage(const print::ReportFields& fields, print::Paper paper) {
    if (currentSettings().pacsOn())
        setPrintedPdf(reportPdf(fields, paper));
}

PrintedPage::~PrintedPage() {
    forgetPrintedPdf();
}

} // namespace rs::dicom
