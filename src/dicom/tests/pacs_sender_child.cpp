// A workstation's sender for the kill test: opens the database file, claims the due outbox object, says so on
// standard output ("claimed <SOP Instance UID>") and sends it to the PACS named on the command line, where the test
// kills it mid-send.
//
//   rs_pacs_sender_child DATABASE HOST PORT

#include "dicom/dicom_records.h"
#include "store/database.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    rs::store::StoreSettings settings;
    settings.databasePath = QString::fromLocal8Bit(argv[1]);
    settings.password = rs::store::StoreSettings::defaultPassword();
    rs::store::configureDatabase(settings);
    rs::dicom::DicomSettings dicom;
    dicom.ownAeTitle = QStringLiteral("RSCHILD");
    dicom.pacs = {QStringLiteral("TESTPACS"), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt()};
    dicom.connectTimeoutSeconds = 1;
    dicom.timeoutSeconds = 3;
    const auto claimed = rs::dicom::claimDue(rs::store::OpenDatabase(), QStringLiteral("child"),
                                             QDateTime::currentDateTimeUtc(), rs::dicom::claimSeconds(dicom));
    if (!claimed)
        return 1;
    std::printf("claimed %s\n", qPrintable(claimed->sopInstanceUid));
    std::fflush(stdout);
    rs::dicom::sendObject(dicom, claimed->object); // killed in here
    return 3;
}
