#pragma once

#include "dicom/dicom_settings.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>

class DcmSCU;
class DcmTransportLayer;
class OFCondition;

namespace rs::dicom {

// Ends, from another thread, the wait of a query on the network: its connection is shut, and the query returns at
// once (one that is still connecting returns when the connection is made or given up, within connect_timeout).
// Made before the query and kept until it has returned.
class NetworkAbort {
public:
    NetworkAbort();
    ~NetworkAbort();
    NetworkAbort(const NetworkAbort&) = delete;
    NetworkAbort& operator=(const NetworkAbort&) = delete;

    void abort();
    bool aborted() const;

    // The connection's side: the socket while it is open.
    void attach(int socket);
    void detach();
    DcmTransportLayer* layer() const { return m_layer.get(); }

private:
    mutable std::mutex m_mutex;
    int m_socket = -1;
    bool m_aborted = false;
    std::unique_ptr<DcmTransportLayer> m_layer;
};

// The association's common set-up: this program's AE title, the peer, the timeouts (never DCMTK's 30 s defaults
// unless the settings ask for them) and one presentation context of abstractSyntax.
void prepareScu(DcmSCU& scu, const DicomSettings& settings, const DicomPeer& peer, const char* abstractSyntax);
// Opens the association; empty on success, else why not, in Chinese, naming the server. With abort, the
// association can be ended from another thread.
QString connectScu(DcmSCU& scu, const QString& server, const DicomSettings& settings, NetworkAbort* abort = nullptr);
// A network failure in Chinese.
QString networkError(const QString& server, const DicomSettings& settings, const OFCondition& cond,
                     const QString& what);
// "检查登记服务器 WLM（127.0.0.1:104）"
QString serverName(const QString& role, const DicomPeer& peer);

// The result of sending one object to the PACS.
struct SendResult {
    bool ok = false;
    QString message; // in Chinese: why it failed, or the PACS's warning
};
// Sends a DICOM file (with its meta header, as makeReportObject() makes it) to the PACS with C-STORE. Blocks for at
// most the settings' timeouts: call it off the window's thread.
SendResult sendObject(const DicomSettings& settings, const QByteArray& fileBytes);

} // namespace rs::dicom
