#pragma once

#include "dicom/dicom_records.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>
#include <functional>

namespace rs::dicom {

// Sends the outbox's due objects to the PACS in the background: the claim and the result are quick writes on the
// program's connection, the C-STORE runs off the window's thread. A PACS that is down or refuses blocks nobody:
// the object waits, and is tried again after a pause that grows with each failure.
class OutboxSender final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutboxSender)
public:
    // context: who the trail names for each send's result, asked when the result is recorded (the user logged in
    // at that moment).
    OutboxSender(DicomSettings settings, std::function<WriteContext()> context, QObject* parent = nullptr);
    ~OutboxSender() override;
    // Looks for a due object now (after a store, or a send asked for by the user).
    void kick();
    bool sending() const { return m_watcher.isRunning(); }

    // The sender of the running program, when the PACS is set up.
    static OutboxSender* instance();
    static void startForProgram(std::function<WriteContext()> context);
    static void stopForProgram();

signals:
    void sent(qint64 caseId);
    void failed(qint64 caseId, const QString& why);

private:
    void next();

    DicomSettings m_settings;
    std::function<WriteContext()> m_context;
    QString m_workstation;
    QTimer m_timer;
    QFutureWatcher<SendResult> m_watcher;
    std::optional<ClaimedObject> m_claimed;
};

} // namespace rs::dicom
