#pragma once

#include "print/page_layout.h"

#include <QPageLayout>
#include <QString>

namespace rs::print {

// What became of a report handed to the print server.
struct ServerJob {
    enum class Outcome {
        Accepted,  // the server took the job: `jobId` is its number
        NoPrinter, // the server has no printer, or this computer has no print service at all
        Failed,    // the server could not be reached or refused the job: `error` says so, for the user
    };
    Outcome outcome = Outcome::Failed;
    QString printer; // the printer the job was meant for; empty when not known
    int jobId = 0;
    QString error;
};

// Makes the report's page on the default printer's own paper, in its default orientation and inside its printable
// area, and hands it to the print server (CUPS, as the environment and the user's CUPS settings name it) as a PDF
// job. Where there is no default printer the server's first printer is used. Blocks until the server has accepted
// or refused the job (the printing itself goes on in the server).
ServerJob printReportOnServer(const ReportFields& fields, Paper paper);

// The page of a printer's paper: `width` and `length` of the sheet as it is fed and the margins of its printable
// area, all in hundredths of millimetres (as CUPS gives them); `landscape` turns the page a quarter, so that the
// lines run along the length.
QPageLayout printerPageLayout(int width, int length, int left, int top, int right, int bottom, bool landscape);

} // namespace rs::print
