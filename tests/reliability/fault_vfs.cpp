/*
 * A fault-injecting SQLite VFS for the reliability tests, registered as the default and passing
 * every call to the system's VFS. Each write, truncate, sync and delete first goes through gate(),
 * which can record it, fail it with a chosen error, kill the process, or start a simulated power
 * cut after which every such call fails. Once cutPowerAt() turns tracking on, successful writes
 * and truncates keep undo records per file until that file syncs, and new files and unsynced
 * deletions are noted until their folder syncs. After the cut, settleAfterPowerLoss() randomly
 * takes back what a disk could have lost.
 */
#include "fault_vfs.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace rs::testing {

namespace {

// One change to a file not yet synced, with what it replaced.
struct Undo {
    FaultVfs::Op op;    // Write or Truncate
    qint64 offset = 0;  // where the write began, or the size truncated to
    qint64 length = 0;  // bytes written
    QByteArray before;  // the bytes the write covered (within the old size), or the tail cut off
    qint64 oldSize = 0; // the file's size before
};

// What a power cut could still take back from one file; undos are oldest first and cleared by a
// successful sync of the file.
struct FileLog {
    bool createdUnsynced = false; // made since the folder was last synced: it may vanish
    std::vector<Undo> undos;
};

// A file deleted without a folder sync: its bytes just before deletion and its unsynced log, so
// settling can bring both back.
struct PendingDelete {
    std::string path;
    QByteArray content;
    FileLog log;
};

// Shared by all connections and threads; every field is read and written under `mutex`.
struct State {
    std::mutex mutex;
    bool recording = false;
    QList<FaultVfs::Event> events;
    // Counts down on counted operations; the operation that brings it from 1 to 0 fails, and 0 or
    // less never fails.
    int failCountdown = 0;
    // When set, only operations of `filterOp` on a file whose bare name is `filterFile` are
    // counted.
    bool filtered = false;
    FaultVfs::Op filterOp = FaultVfs::Op::Write;
    QString filterFile;
    bool failEverything = false;
    int failError = SQLITE_IOERR;
    int failErrno = EIO;
    // Failures from failAt(), failOn() and failAll() only; those of a power cut are not counted.
    int injected = 0;
    // The errno to hand out once through vGetLastError() after an injected failure.
    int lastErrno = 0;
    int cutCountdown = 0;
    int killCountdown = 0;
    bool powerOut = false;
    // Set by cutPowerAt(); only then are undos, new files and pending deletions logged.
    bool tracking = false;
    // Keyed by the path exactly as opened, so a file opened under two spellings gets two logs.
    std::map<std::string, FileLog> logs;
    std::vector<PendingDelete> pendingDeletes;
};

// A function-local static so the state exists before the first VFS call, whatever the order of
// static initialisation.
State& state() {
    static State s;
    return s;
}

// The system's VFS, captured in install() before this one becomes the default.
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs faultVfs;
bool installed = false;

// SQLite allocates szOsFile bytes per open file: this struct, then the real VFS's file object
// right after it, which `real` points to. `base` must come first so a sqlite3_file* can be cast to
// FaultFile*. `path` is owned here and freed in xClose() or a failed vOpen().
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;
    std::string* path;
    bool journal;
};

QString fileNameOf(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// Folder part of a path, compared as plain text; "db.sqlite" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Only plain SQLITE_IOERR is widened to the extended code for the operation (a failed sync gives
// SQLITE_IOERR_FSYNC); any other code is returned unchanged.
int errorFor(FaultVfs::Op op, int error) {
    if (error != SQLITE_IOERR)
        return error;
    switch (op) {
    case FaultVfs::Op::Write:
        return SQLITE_IOERR_WRITE;
    case FaultVfs::Op::Sync:
        return SQLITE_IOERR_FSYNC;
    case FaultVfs::Op::Truncate:
        return SQLITE_IOERR_TRUNCATE;
    case FaultVfs::Op::Delete:
        return SQLITE_IOERR_DELETE;
    }
    return error;
}

// Decides whether a counted operation goes ahead; answers SQLITE_OK or the error to give instead.
int gate(FaultVfs::Op op, const std::string& path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Recorded before any decision, so an operation that then fails is in the events too.
    if (s.recording)
        s.events.append({op, fileNameOf(path)});
    // Checked before the power cut, so killAt() counts every gated operation, even during an
    // outage, and the nth one never runs.
    if (s.killCountdown > 0 && --s.killCountdown == 0)
        ::kill(::getpid(), SIGKILL);
    // During an outage every gated operation fails with EIO, whatever the failure settings.
    if (s.powerOut) {
        s.lastErrno = EIO;
        return errorFor(op, SQLITE_IOERR);
    }
    // The cut's own operation already fails: with cutPowerAt(3) the first two go through and the
    // third and all later ones fail.
    if (s.cutCountdown > 0 && --s.cutCountdown == 0) {
        s.powerOut = true;
        s.lastErrno = EIO;
        return errorFor(op, SQLITE_IOERR);
    }
    const bool counted = !s.filtered || (op == s.filterOp && fileNameOf(path) == s.filterFile);
    // failAll() fails everything regardless of the filter; the countdown only moves on counted
    // operations and fires once.
    if (s.failEverything || (counted && s.failCountdown > 0 && --s.failCountdown == 0)) {
        ++s.injected;
        s.lastErrno = s.failErrno;
        return errorFor(op, s.failError);
    }
    return SQLITE_OK;
}

// The folder was synced: every deletion and creation in it is now durable.
void folderSynced(State& s, const std::string& folder) {
    // Deletions in the folder can no longer be undone, and files made there can no longer vanish;
    // their undo records stay.
    std::erase_if(s.pendingDeletes, [&](const PendingDelete& d) { return folderOf(d.path) == folder; });
    for (auto& [path, log] : s.logs)
        if (folderOf(path) == folder)
            log.createdUnsynced = false;
}

// ---- file methods ----

FaultFile* F(sqlite3_file* f) {
    return reinterpret_cast<FaultFile*>(f);
}

int xClose(sqlite3_file* f) {
    FaultFile* p = F(f);
    // A real file without methods is not closed; the path is freed either way.
    const int rc = p->real->pMethods ? p->real->pMethods->xClose(p->real) : SQLITE_OK;
    delete p->path;
    p->path = nullptr;
    return rc;
}

int xRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    // Reads are not gated: they keep working during a power cut, so the test can still read the
    // database.
    return F(f)->real->pMethods->xRead(F(f)->real, buffer, amount, offset);
}

int xWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    FaultFile* p = F(f);
    if (const int rc = gate(FaultVfs::Op::Write, *p->path))
        return rc;
    State& s = state();
    Undo undo{FaultVfs::Op::Write, offset, amount, {}, 0};
    // The flag is copied under the lock and the real file is read without it, so the mutex is not
    // held across file I/O.
    bool tracking;
    {
        std::lock_guard lock(s.mutex);
        tracking = s.tracking;
    }
    if (tracking) {
        sqlite3_int64 size = 0;
        p->real->pMethods->xFileSize(p->real, &size);
        undo.oldSize = size;
        // Only the bytes the write covers within the old size can be saved; a part past the end is
        // taken back by cutting to oldSize.
        if (offset < size) {
            undo.before.resize(int(std::min<qint64>(amount, size - offset)));
            p->real->pMethods->xRead(p->real, undo.before.data(), int(undo.before.size()), offset);
        }
    }
    const int rc = p->real->pMethods->xWrite(p->real, buffer, amount, offset);
    // A failed write leaves no undo, since nothing was changed.
    if (rc == SQLITE_OK && tracking) {
        std::lock_guard lock(s.mutex);
        s.logs[*p->path].undos.push_back(std::move(undo));
    }
    return rc;
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    FaultFile* p = F(f);
    if (const int rc = gate(FaultVfs::Op::Truncate, *p->path))
        return rc;
    State& s = state();
    bool tracking;
    {
        std::lock_guard lock(s.mutex);
        tracking = s.tracking;
    }
    Undo undo{FaultVfs::Op::Truncate, size, 0, {}, 0};
    if (tracking) {
        sqlite3_int64 old = 0;
        p->real->pMethods->xFileSize(p->real, &old);
        undo.oldSize = old;
        if (old > size) {
            undo.before.resize(int(old - size));
            p->real->pMethods->xRead(p->real, undo.before.data(), int(undo.before.size()), size);
        }
    }
    const int rc = p->real->pMethods->xTruncate(p->real, size);
    // Only a shrinking truncate is logged; one that grows or keeps the size has nothing to take
    // back.
    if (rc == SQLITE_OK && tracking && undo.oldSize > size) {
        std::lock_guard lock(s.mutex);
        s.logs[*p->path].undos.push_back(std::move(undo));
    }
    return rc;
}

int xSync(sqlite3_file* f, int flags) {
    FaultFile* p = F(f);
    if (const int rc = gate(FaultVfs::Op::Sync, *p->path))
        return rc;
    // A failed sync leaves the log as it was: the changes are still at risk.
    const int rc = p->real->pMethods->xSync(p->real, flags);
    if (rc == SQLITE_OK) {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto it = s.logs.find(*p->path);
        // The system's layer syncs the folder too on the first sync of a new journal.
        if (p->journal && it != s.logs.end() && it->second.createdUnsynced)
            folderSynced(s, folderOf(*p->path));
        // Everything written to this file before a successful sync is durable, so its undos go.
        if (it != s.logs.end())
            it->second.undos.clear();
    }
    return rc;
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return F(f)->real->pMethods->xFileSize(F(f)->real, size);
}
int xLock(sqlite3_file* f, int level) {
    return F(f)->real->pMethods->xLock(F(f)->real, level);
}
int xUnlock(sqlite3_file* f, int level) {
    return F(f)->real->pMethods->xUnlock(F(f)->real, level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return F(f)->real->pMethods->xCheckReservedLock(F(f)->real, out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return F(f)->real->pMethods->xFileControl(F(f)->real, op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return F(f)->real->pMethods->xSectorSize(F(f)->real);
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return F(f)->real->pMethods->xDeviceCharacteristics(F(f)->real);
}

// Version 1: no shared memory and no memory mapping, which a rollback journal does not use.
const sqlite3_io_methods faultMethods = {1,
                                         xClose,
                                         xRead,
                                         xWrite,
                                         xTruncate,
                                         xSync,
                                         xFileSize,
                                         xLock,
                                         xUnlock,
                                         xCheckReservedLock,
                                         xFileControl,
                                         xSectorSize,
                                         xDeviceCharacteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

// ---- file system methods ----

int vOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    FaultFile* p = F(f);
    // Left null until the real open succeeds: on failure SQLite does not call xClose(), so the
    // path is freed here instead.
    p->base.pMethods = nullptr;
    // The real file object sits in the same allocation, right after this struct (see szOsFile in
    // install()).
    p->real = reinterpret_cast<sqlite3_file*>(p + 1);
    p->path = new std::string(name ? name : "");
    p->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    // Checked before the real open, which may create the file; a nameless (temporary) file is
    // never tracked.
    const bool existed = name && ::access(name, F_OK) == 0;
    const int rc = realVfs->xOpen(realVfs, name, p->real, flags, outFlags);
    if (rc != SQLITE_OK || !p->real->pMethods) {
        delete p->path;
        p->path = nullptr;
        return rc;
    }
    p->base.pMethods = &faultMethods;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.tracking && name && !existed)
        s.logs[*p->path].createdUnsynced = true;
    return SQLITE_OK;
}

int vDelete(sqlite3_vfs*, const char* name, int syncDir) {
    const std::string path(name);
    if (const int rc = gate(FaultVfs::Op::Delete, path))
        return rc;
    State& s = state();
    bool tracking;
    {
        std::lock_guard lock(s.mutex);
        tracking = s.tracking;
    }
    PendingDelete pending;
    // The content is read before deleting, and only for a deletion without folder sync, the only
    // kind that can be undone.
    if (tracking && !syncDir) {
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::ReadOnly))
            pending.content = file.readAll();
    }
    const int rc = realVfs->xDelete(realVfs, name, syncDir);
    if (rc == SQLITE_OK && tracking) {
        std::lock_guard lock(s.mutex);
        auto it = s.logs.find(path);
        // With a folder sync the deletion is durable at once, and so are all other deletions and
        // creations in that folder.
        if (syncDir) {
            if (it != s.logs.end())
                s.logs.erase(it);
            folderSynced(s, folderOf(path));
        } else {
            pending.path = path;
            if (it != s.logs.end()) {
                pending.log = std::move(it->second);
                s.logs.erase(it);
            }
            s.pendingDeletes.push_back(std::move(pending));
        }
    }
    return rc;
}

int vAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return realVfs->xAccess(realVfs, name, flags, out);
}
int vFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return realVfs->xFullPathname(realVfs, name, size, out);
}
void* vDlOpen(sqlite3_vfs*, const char* name) {
    return realVfs->xDlOpen(realVfs, name);
}
void vDlError(sqlite3_vfs*, int size, char* out) {
    realVfs->xDlError(realVfs, size, out);
}
void (*vDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return realVfs->xDlSym(realVfs, handle, symbol);
}
void vDlClose(sqlite3_vfs*, void* handle) {
    realVfs->xDlClose(realVfs, handle);
}
int vRandomness(sqlite3_vfs*, int size, char* out) {
    return realVfs->xRandomness(realVfs, size, out);
}
int vSleep(sqlite3_vfs*, int microseconds) {
    return realVfs->xSleep(realVfs, microseconds);
}
int vCurrentTime(sqlite3_vfs*, double* out) {
    return realVfs->xCurrentTime(realVfs, out);
}
int vGetLastError(sqlite3_vfs*, int size, char* out) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Hands out the injected errno once, then falls back to the real VFS's last error.
    if (s.lastErrno)
        return std::exchange(s.lastErrno, 0);
    return realVfs->xGetLastError(realVfs, size, out);
}
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return realVfs->xCurrentTimeInt64(realVfs, out);
}

// ---- power loss ----

bool overlaps(qint64 a, qint64 b, const std::vector<std::pair<qint64, qint64>>& ranges) {
    // Ranges are half-open: [10,20) and [20,30) do not overlap.
    for (const auto& [from, to] : ranges)
        if (a < to && from < b)
            return true;
    return false;
}

// Takes back, newest first, the changes to one file that the disk lost. A change that a kept later change
// overlaps is kept too, so that every outcome is one a disk could leave.
int settleFile(const std::string& path, const FileLog& log, QRandomGenerator& random, double lossChance) {
    const QByteArray name = QFile::encodeName(QString::fromStdString(path));
    // A file created since its folder was last synced may vanish whole, which counts as one loss
    // and skips its undos.
    if (log.createdUnsynced && random.generateDouble() < lossChance) {
        ::unlink(name.constData());
        return 1;
    }
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    // A file that cannot be opened, such as one already gone, loses nothing.
    if (fd < 0)
        return 0;
    int lost = 0;
    std::vector<std::pair<qint64, qint64>> kept;
    for (auto it = log.undos.rbegin(); it != log.undos.rend(); ++it) {
        const Undo& u = *it;
        const qint64 from = u.offset;
        const qint64 to = u.op == FaultVfs::Op::Write ? u.offset + u.length : u.oldSize;
        // Each change is lost with probability lossChance unless it overlaps a later change that
        // was kept; kept ranges are [offset, end of write) or [new size, old size).
        if (overlaps(from, to, kept) || random.generateDouble() >= lossChance) {
            kept.emplace_back(from, to);
            continue;
        }
        ++lost;
        if (u.op == FaultVfs::Op::Write) {
            // Written back as well as the file lets it: a write-back that fails is a loss all the same.
            if (!u.before.isEmpty()) {
                [[maybe_unused]] const ssize_t back =
                    ::pwrite(fd, u.before.constData(), size_t(u.before.size()), u.offset);
            }
            // A write that grew the file is cut back: with oldSize 100, 20 bytes written at 90 and
            // nothing kept, 10 bytes go back at 90 and the file is cut to min(100, 110) = 100.
            if (u.offset + u.length > u.oldSize) {
                qint64 size = u.oldSize;
                for (const auto& [a, b] : kept)
                    size = std::max(size, b);
                [[maybe_unused]] const int cut = ::ftruncate(fd, std::min<qint64>(size, u.offset + u.length));
            }
        } else {
            // A lost truncate gets its cut-off tail written back: 100 bytes cut to 60 gives 40
            // bytes rewritten at 60, so the size is 100 again.
            [[maybe_unused]] const ssize_t back = ::pwrite(fd, u.before.constData(), size_t(u.before.size()), u.offset);
        }
    }
    ::close(fd);
    return lost;
}

} // namespace

QString FaultVfs::opName(Op op) {
    switch (op) {
    case Op::Write:
        return QStringLiteral("write");
    case Op::Sync:
        return QStringLiteral("sync");
    case Op::Truncate:
        return QStringLiteral("truncate");
    case Op::Delete:
        return QStringLiteral("delete");
    }
    return {};
}

void FaultVfs::install() {
    if (!installed) {
        // Found before registering, so realVfs is the system's VFS; `installed` keeps a second
        // call from finding this one instead.
        realVfs = sqlite3_vfs_find(nullptr);
        faultVfs = *realVfs;
        // Version 2 keeps xCurrentTimeInt64 from the copy but offers none of the system-call hooks
        // of version 3, which are nulled below.
        faultVfs.iVersion = 2;
        // Room for this file object and the real VFS's file object behind it.
        faultVfs.szOsFile = int(sizeof(FaultFile) + size_t(realVfs->szOsFile));
        faultVfs.zName = "rs-fault";
        faultVfs.pAppData = nullptr;
        faultVfs.xOpen = vOpen;
        faultVfs.xDelete = vDelete;
        faultVfs.xAccess = vAccess;
        faultVfs.xFullPathname = vFullPathname;
        faultVfs.xDlOpen = vDlOpen;
        faultVfs.xDlError = vDlError;
        faultVfs.xDlSym = vDlSym;
        faultVfs.xDlClose = vDlClose;
        faultVfs.xRandomness = vRandomness;
        faultVfs.xSleep = vSleep;
        faultVfs.xCurrentTime = vCurrentTime;
        faultVfs.xGetLastError = vGetLastError;
        faultVfs.xCurrentTimeInt64 = vCurrentTimeInt64;
        faultVfs.xSetSystemCall = nullptr;
        faultVfs.xGetSystemCall = nullptr;
        faultVfs.xNextSystemCall = nullptr;
        // Registered as the default, so connections opened without naming a VFS go through it.
        sqlite3_vfs_register(&faultVfs, 1);
        installed = true;
    }
    reset();
}

void FaultVfs::reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Clears every setting and log; the error codes and filter fields are left, but nothing reads
    // them until failAt() or failOn() sets them again.
    s.recording = false;
    s.events.clear();
    s.failCountdown = 0;
    s.filtered = false;
    s.failEverything = false;
    s.injected = 0;
    s.lastErrno = 0;
    s.cutCountdown = 0;
    s.killCountdown = 0;
    s.powerOut = false;
    s.tracking = false;
    s.logs.clear();
    s.pendingDeletes.clear();
}

void FaultVfs::startRecording() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.recording = true;
    s.events.clear();
}

QList<FaultVfs::Event> FaultVfs::events() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.events;
}

// Counts every gated operation on every file; failAll() stays in force if it was set.
void FaultVfs::failAt(int n, int error, int sysErrno) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.failCountdown = n;
    s.filtered = false;
    s.failError = error;
    s.failErrno = sysErrno;
}

// Counts only `op` on files whose bare name, without folder, equals `fileName`.
void FaultVfs::failOn(Op op, const QString& fileName, int n, int error, int sysErrno) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.failCountdown = n;
    s.filtered = true;
    s.filterOp = op;
    s.filterFile = fileName;
    s.failError = error;
    s.failErrno = sysErrno;
}

// Every gated operation fails from now until reset().
void FaultVfs::failAll(int error, int sysErrno) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.failEverything = true;
    s.failError = error;
    s.failErrno = sysErrno;
}

int FaultVfs::injectedFailures() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.injected;
}

// The nth gated operation from now kills the process with SIGKILL before it runs; 0 turns it off.
void FaultVfs::killAt(int n) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.killCountdown = n;
}

// Starts tracking afresh: changes made before this call count as durable, and only those after it
// can be lost.
void FaultVfs::cutPowerAt(int n) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.cutCountdown = n;
    s.powerOut = false;
    s.tracking = true;
    s.logs.clear();
    s.pendingDeletes.clear();
}

bool FaultVfs::powerLost() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.powerOut;
}

int FaultVfs::settleAfterPowerLoss(QRandomGenerator& random, double lossChance) {
    State& s = state();
    std::map<std::string, FileLog> logs;
    std::vector<PendingDelete> deletes;
    {
        std::lock_guard lock(s.mutex);
        // The logs are moved out and tracking and the outage end under the lock, so settling works
        // on a snapshot while the database can be used again.
        logs = std::move(s.logs);
        deletes = std::move(s.pendingDeletes);
        s.logs.clear();
        s.pendingDeletes.clear();
        s.tracking = false;
        s.powerOut = false;
        s.cutCountdown = 0;
    }
    int lost = 0;
    // A deletion the folder never saw synced may be undone: the file is back, with what it held.
    for (const PendingDelete& d : deletes) {
        // Each pending deletion is undone with probability lossChance; one that is not keeps its
        // deletion and its log is dropped.
        if (random.generateDouble() >= lossChance)
            continue;
        ++lost;
        QFile file(QString::fromStdString(d.path));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(d.content);
            file.close();
        }
        // The restored file then goes through the same settling as the others, so its own unsynced
        // changes may be lost too; the count is one for the deletion plus those.
        lost += settleFile(d.path, d.log, random, lossChance);
    }
    for (const auto& [path, log] : logs)
        lost += settleFile(path, log, random, lossChance);
    return lost;
}

} // namespace rs::testing
