#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace rs::dicom {

// A DICOM peer: its application entity title, host and port.
struct DicomPeer {
    QString aeTitle;
    QString host;
    int port = 0;
    bool isSet() const { return !aeTitle.isEmpty() && !host.isEmpty() && port > 0; }
};

// The [dicom] section of the settings file. Without a worklist server there is no 检查登记; without a PACS nothing
// is sent. Without the section both are off and the program works as it always did.
struct DicomSettings {
    QString ownAeTitle;            // ae_title; REPORTSTATION when left out
    DicomPeer worklist;            // worklist_ae, worklist_host, worklist_port
    QString worklistModality;      // worklist_modality: ask only for this modality
    QString worklistStation;       // worklist_station: ask only for this scheduled station AE title
    DicomPeer pacs;                // pacs_ae, pacs_host, pacs_port
    QString uidRoot;               // uid_root: DCMTK's own root when left out
    int connectTimeoutSeconds = 5; // connect_timeout
    int timeoutSeconds = 10;       // timeout: each answer of the peer
    int retryPauseSeconds = 30;    // retry_pause: the first pause after a failed send, doubled each time up to an hour
    // The modality option each DICOM modality chooses (modality_XX = 彩超); the defaults are in modalityOptions().
    QHash<QString, QString> modalityOptions;
    QStringList problems; // every mistake of the section, in Chinese (with any, both features are off)

    bool worklistOn() const { return problems.isEmpty() && worklist.isSet(); }
    bool pacsOn() const { return problems.isEmpty() && pacs.isSet(); }
    // The mistakes as one message, each on its own line, and what they mean for the program.
    QString problemText() const;

    // The [dicom] section of the settings file the program reads.
    static DicomSettings load();
    static DicomSettings fromFile(const QString& file);
};

// The UIDs the program makes are uid_root, a dot and a random number of at most 29 digits (96 bits); DICOM allows
// 64 characters, so a root may have up to 34.
constexpr int UidSuffixMaxLength = 30;
constexpr int UidMaxLength = 64;
constexpr int UidRootMaxLength = UidMaxLength - UidSuffixMaxLength;

// The default table of modality options: CR, DX, DR, RF, MG, XA → X光; CT → CT; MR → MR; US → 彩超; ECG → 心电.
QHash<QString, QString> defaultModalityOptions();

} // namespace rs::dicom
