/*
 * Makes the report's PDF with the print renderer, and makes it for the PACS only when the PACS is
 * on.
 */
#include "dicom/printed_page.h"

#include "dicom/dicom_records.h"
#include "print/report_render.h"

namespace rs::dicom {

QByteArray reportPdf(const print::ReportFields& fields, print::Paper paper) {
    return print::reportPdf(fields, paper);
}

QByteArray pageForPacs(const print::ReportFields& fields, print::Paper paper) {
    return currentSettings().pacsOn() ? dicom::reportPdf(fields, paper) : QByteArray();
}

} // namespace rs::dicom
