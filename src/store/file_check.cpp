#include "store/file_check.h"

#include "archive_key/archive_key.h"
#include "store/db_error.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"

#include <QFileInfo>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rs::store {

namespace {

// Some tens of milliseconds of the engine's reading (about 200 MB a second of CPU here): a start that waits for it
// still comes at once. A larger archive, a few thousand cases on, is checked beside the start.
constexpr qint64 DefaultInlineLimit = qint64(8) * 1024 * 1024;

DbError damagedFile(const QStringList& damage, const QString& path) {
    return DbError::withArgs(DbErrorKind::Damaged, damage, {}, QStringLiteral("the quick check fails: %1").arg(path));
}

struct CheckState {
    std::mutex mutex;
    std::condition_variable finished;
    std::thread thread;
    bool running = false;
    int copies = 0; // WholeFileCopy under way
    bool stopped = false;
    SqlCipherConnection* reading = nullptr; // the check's connection while it reads
    QString path;
    QStringList damage; // what the last check of `path` found
    std::function<void(const QStringList&)> handler;
    std::function<void(const std::function<bool()>&)> waitHandler;
    qint64 inlineLimit = DefaultInlineLimit;

    ~CheckState() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
            if (reading)
                reading->interrupt();
        }
        if (thread.joinable())
            thread.join();
        std::lock_guard lock(mutex);
        running = false;
        stopped = false;
    }

    // Before every write of the program's connection: waits for the check, refuses a damaged file.
    void requireUndamaged() {
        std::function<void(const std::function<bool()>&)> wait;
        {
            std::lock_guard lock(mutex);
            if (running || copies > 0)
                wait = waitHandler;
        }
        if (wait)
            wait([this] {
                std::lock_guard lock(mutex);
                return !running && copies == 0;
            });
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return !running && copies == 0; });
        if (!damage.isEmpty())
            throw damagedFile(damage, path);
    }

    void run(StoreSettings settings) {
        QStringList found;
        bool completed = false;
        // Kept outside the try: the connection goes only after `reading` has let go of it, so that a stop never
        // interrupts a connection that is being destroyed.
        std::unique_ptr<SqlCipherConnection> db;
        try {
            OpenOptions options;
            options.readOnly = true;
            db = openArchiveFile(settings, options);
            {
                std::lock_guard lock(mutex);
                if (stopped)
                    throw DbError(DbErrorKind::Other, QStringLiteral("file check stopped"));
                reading = db.get();
            }
            found = db->damageFound(true);
            std::lock_guard lock(mutex);
            completed = !stopped;
        } catch (const DbError& e) {
            // A file the check cannot open or read through is said by the program's own reads and writes; only
            // findings of a completed check count as damage.
            std::lock_guard lock(mutex);
            if (!stopped)
                qWarning("The quick check of the archive did not complete (database error %d, code %d)", int(e.kind()),
                         e.code());
        }
        {
            std::lock_guard lock(mutex);
            reading = nullptr;
        }
        db.reset();
        std::function<void(const QStringList&)> tell;
        {
            std::lock_guard lock(mutex);
            if (completed)
                damage = found;
            running = false;
            if (completed && !found.isEmpty())
                tell = handler;
        }
        finished.notify_all();
        if (tell)
            tell(found);
    }
};

CheckState& state() {
    static CheckState s;
    return s;
}

} // namespace

void checkArchiveFile(const StoreSettings& settings, SqlCipherConnection& db) {
    CheckState& s = state();
    s.stop();
    {
        std::lock_guard lock(s.mutex);
        s.path = settings.databasePath;
        s.damage.clear();
    }
    db.setWriteGate([] { state().requireUndamaged(); });
    if (QFileInfo(settings.databasePath).size() <= s.inlineLimit) {
        if (const QStringList damage = db.damageFound(true); !damage.isEmpty()) {
            std::lock_guard lock(s.mutex);
            s.damage = damage;
            throw damagedFile(damage, settings.databasePath);
        }
        return;
    }
    std::lock_guard lock(s.mutex);
    s.running = true;
    s.thread = std::thread([settings] { state().run(settings); });
}

bool wholeFileReadRunning() {
    CheckState& s = state();
    std::lock_guard lock(s.mutex);
    return s.running || s.copies > 0;
}

WholeFileCopy::WholeFileCopy() {
    CheckState& s = state();
    std::lock_guard lock(s.mutex);
    ++s.copies;
}

WholeFileCopy::~WholeFileCopy() {
    CheckState& s = state();
    {
        std::lock_guard lock(s.mutex);
        --s.copies;
    }
    s.finished.notify_all();
}

void setFileDamageHandler(std::function<void(const QStringList& damage)> handler) {
    CheckState& s = state();
    std::lock_guard lock(s.mutex);
    s.handler = std::move(handler);
}

void setWholeFileReadWaitHandler(std::function<void(const std::function<bool()>& finished)> handler) {
    CheckState& s = state();
    std::lock_guard lock(s.mutex);
    s.waitHandler = std::move(handler);
}

void stopFileCheck() {
    state().stop();
}

void setInlineFileCheckLimit(qint64 bytes) {
    CheckState& s = state();
    std::lock_guard lock(s.mutex);
    s.inlineLimit = bytes;
}

} // namespace rs::store
