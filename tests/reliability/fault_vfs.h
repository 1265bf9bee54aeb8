#pragma once

// A thin file layer for tests, slipped under the engine in place of the system's: it passes every call through,
// and on demand it counts the writes, syncs, truncations and deletions, fails a chosen one with an I/O error or
// a full disk, or simulates a power cut, after which the files are left as a disk may leave them: what was
// synced is there, and each write or deletion made since the last sync is kept or lost at random.

#include <QList>
#include <QString>

class QRandomGenerator;

namespace rs::testing {

class FaultVfs {
public:
    enum class Op { Write, Sync, Truncate, Delete };
    struct Event {
        Op op;
        QString file; // file name without folder: ct.iou, ct.iou-journal
    };

    // Registers the layer as the engine's default (once per process) and clears every fault.
    static void install();
    static void reset();

    // Records every counted operation from now on.
    static void startRecording();
    static QList<Event> events();

    // The n-th counted operation from now (1-based) fails without being done; error is an SQLite result
    // code (SQLITE_IOERR_WRITE, SQLITE_FULL, ...) and sysErrno what the system would have said (EIO, ENOSPC).
    static void failAt(int n, int error, int sysErrno);
    // Like failAt, counting only operations of that kind on files of that name.
    static void failOn(Op op, const QString& fileName, int n, int error, int sysErrno);
    // Every counted operation fails from now on (a medium that is gone), until reset().
    static void failAll(int error, int sysErrno);
    static int injectedFailures();

    // The process kills itself with SIGKILL just before the n-th counted operation from now: a crash at an exact
    // point inside a write.
    static void killAt(int n);

    // Power goes out before the n-th counted operation from now: it and everything after it fail and nothing
    // more reaches the files. powerLost() tells whether it happened.
    static void cutPowerAt(int n);
    static bool powerLost();
    // Leaves the files as the disk might after the cut (call with the engine's connections closed): each
    // write, truncation and deletion not yet synced is lost with probability lossChance, else kept.
    // Answers how many were lost. Clears the power-cut state.
    static int settleAfterPowerLoss(QRandomGenerator& random, double lossChance);

    static QString opName(Op op);
};

} // namespace rs::testing
