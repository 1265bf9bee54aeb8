#include "dicom/printed_page.h"

#include "dicom/dicom_records.h"
#include "print/report_render.h"

namespace rs::dicom {

QByteArray reportPdf(const print::ReportFields& fields, print::Paper paper) {
    return print::reportPdf(fields, paper);
}

PrintedPage::PrintedPage(const print::ReportFields& fields, print::Paper paper) {
    if (currentSettings().pacsOn())
        setPrintedPdf(dicom::reportPdf(fields, paper));
}

PrintedPage::~PrintedPage() {
    forgetPrintedPdf();
}

} // namespace rs::dicom
