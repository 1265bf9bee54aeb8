/*
 * Sends the PACS outbox in the background. The timer and kick call next, which claims one due
 * object in the database and runs sendObject on a pool thread. The watcher's finished handler then
 * records the result back on this object's thread. At most one send runs at a time, and m_claimed
 * holds the claimed row from next until the handler. One program-wide instance lives in
 * programSender: startForProgram creates it and stopForProgram deletes it.
 */
#include "dicom/outbox_sender.h"

#include "store/database.h"
#include "store/db_error.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

namespace rs::dicom {

namespace {
// A function-local static holds the pointer that instance, startForProgram and stopForProgram
// share.
OutboxSender*& programSender() {
    static OutboxSender* sender = nullptr;
    return sender;
}
} // namespace

OutboxSender::OutboxSender(DicomSettings settings, std::function<WriteContext()> context, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_context(std::move(context)),
      m_workstation(workstationName()) {
    // The outbox is looked at often enough that a due object waits little beyond its pause.
    m_timer.setInterval(std::min(m_settings.retryPauseSeconds, 30) * 1000);
    connect(&m_timer, &QTimer::timeout, this, &OutboxSender::next);
    connect(&m_watcher, &QFutureWatcher<SendResult>::finished, this, [this] {
        const SendResult result = m_watcher.result();
        const ClaimedObject claimed = *m_claimed;
        m_claimed.reset();
        try {
            recordSendResult(store::OpenDatabase(), m_context(), claimed, result, QDateTime::currentDateTimeUtc(),
                             m_settings.retryPauseSeconds);
        } catch (const store::DbError& e) {
            // The claim runs out by itself; the object is sent again then (the PACS keeps one copy of it).
            qWarning().noquote() << "The result of a PACS send was not recorded:" << e.userMessage();
            return;
        }
        if (result.ok) {
            emit sent(claimed.caseId);
            // After a failure nothing more is tried until the timer fires, because the PACS is
            // then likely down.
            next(); // the next one, if any, at once
        } else {
            emit failed(claimed.caseId, result.message);
        }
    });
    m_timer.start();
}

OutboxSender::~OutboxSender() {
    m_timer.stop();
    // A send still running is waited for before the watcher and its connection go away.
    m_watcher.waitForFinished();
}

void OutboxSender::kick() {
    // A zero timeout queues the call, so next runs from the event loop and not inside the caller.
    QTimer::singleShot(0, this, &OutboxSender::next);
}

void OutboxSender::next() {
    // One send at a time: m_claimed still belongs to the running send.
    if (m_watcher.isRunning())
        return;
    try {
        m_claimed =
            claimDue(store::OpenDatabase(), m_workstation, QDateTime::currentDateTimeUtc(), claimSeconds(m_settings));
    } catch (const store::DbError& e) {
        qWarning().noquote() << "The PACS outbox could not be read:" << e.userMessage();
        return;
    }
    if (!m_claimed)
        return;
    // The thread gets copies of the settings and the object, so it reads nothing of this sender
    // while it runs.
    m_watcher.setFuture(QtConcurrent::run(
        [settings = m_settings, object = m_claimed->object] { return sendObject(settings, object); }));
}

OutboxSender* OutboxSender::instance() {
    return programSender();
}

void OutboxSender::startForProgram(std::function<WriteContext()> context) {
    // Nothing happens when a sender already exists or the PACS is off.
    if (programSender() || !currentSettings().pacsOn())
        return;
    programSender() = new OutboxSender(currentSettings(), std::move(context));
    programSender()->kick();
}

void OutboxSender::stopForProgram() {
    delete programSender();
    programSender() = nullptr;
}

} // namespace rs::dicom
