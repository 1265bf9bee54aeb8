#pragma once

#include <QStringList>
#include <functional>

namespace rs::store {

struct StoreSettings;
class SqlCipherConnection;

// The quick check of the archive file when the program opens it: the engine reads every page of the file. A small
// file is checked before the program goes on; the check of a larger one (seconds for an archive of years) runs
// beside the start on a connection of its own, so that the workspace is there at once. Either way nothing is
// stored into a damaged file: the program's connection waits for the check before its first write, and every write
// is refused once the check has found damage.
//
// Starts the check of the file `settings` name for the program's connection `db` (stopping one under way). Throws
// DbError(Damaged) when the file was checked at once and is damaged.
void checkArchiveFile(const StoreSettings& settings, SqlCipherConnection& db);
// Whether the file is read whole beside the program (its check, or the daily backup's copy): work that may wait
// (drafts, the index's idle merges) waits for it.
bool wholeFileReadRunning();
// Marks, while it lives, a copy of the whole file made beside the program (the daily backup on its own thread and
// connection): the program's writes wait for it as for the check, instead of meeting its lock and failing.
class WholeFileCopy {
public:
    WholeFileCopy();
    ~WholeFileCopy();
    WholeFileCopy(const WholeFileCopy&) = delete;
    WholeFileCopy& operator=(const WholeFileCopy&) = delete;
};
// Called, on the check's own thread, when a check that ran beside the program found damage (its findings).
void setFileDamageHandler(std::function<void(const QStringList& damage)> handler);
// Called on the writing thread when a write must wait for a check under way, with a function that answers whether
// the check has finished; returns when it has. The program shows meanwhile that it waits, and its windows are drawn.
void setWholeFileReadWaitHandler(std::function<void(const std::function<bool()>& finished)> handler);
// Interrupts a check under way and waits for its thread: the program ends, or opens another file.
void stopFileCheck();
// Files up to this size are checked before the program goes on (a seam for the tests; 8 MiB by default).
void setInlineFileCheckLimit(qint64 bytes);

} // namespace rs::store
