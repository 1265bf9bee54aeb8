#pragma once

#include "print/page_layout.h"

#include <QByteArray>

namespace rs::dicom {

// The report's page as a PDF, made the way the printer's page is made (the same fields, the same layout).
// Empty when it cannot be made.
QByteArray reportPdf(const print::ReportFields& fields, print::Paper paper);

// The page as the report for the PACS: the handler puts it into the WriteContext of the store or modify that takes
// it along (WriteContext::printedPdf). Empty when no PACS is set up.
QByteArray pageForPacs(const print::ReportFields& fields, print::Paper paper);

} // namespace rs::dicom
