#pragma once

#include "print/page_layout.h"

#include <QByteArray>

namespace rs::dicom {

// The report's page as a PDF, made the way the printer's page is made (the same fields, the same layout).
// Empty when it cannot be made.
QByteArray reportPdf(const print::ReportFields& fields, print::Paper paper);

// While it lives, the case stored or modified next gets this page as its report for the PACS. Makes nothing when
// no PACS is set up.
class PrintedPage {
public:
    PrintedPage(const print::ReportFields& fields, print::Paper paper);
    ~PrintedPage();
    PrintedPage(const PrintedPage&) = delete;
    PrintedPage& operator=(const PrintedPage&) = delete;
};

} // namespace rs::dicom
