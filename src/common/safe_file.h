#pragma once

// Files the program and the admin tool write for people (exports, PDF files): written whole or not at all.

#include <QByteArray>
#include <QString>

namespace rs {

// Who may read the file written: everyone the user's umask allows, or only its owner (patient data, as backups).
enum class FileAccess { Shared, OwnerOnly };

// Writes `bytes` to `path`: into a new file beside it in the same folder, every write and the sync checked, then
// renamed over the path, and the folder synced. A failure leaves what was at the path as it was and no new file
// behind. Only a regular file is replaced: a folder, device, pipe, socket or symbolic link at the path is refused.
// Answers an empty text, or the Chinese message a user reads ("无法写入文件 …：…").
QString writeFileSafely(const QString& path, const QByteArray& bytes, FileAccess access);

// A finished file given its name for good, in three steps: its bytes written to the medium, the rename from `from` to
// `to` in the same folder (atomic), and the folder's entries written to the medium, so that the new name survives a
// power cut. replace: a file at `to` is replaced; otherwise an existing `to` fails the rename with EEXIST. The file
// stays at `from` unless the rename was done. Answers the step that failed, if one did, and its errno.
enum class DurableStep { None, Sync, Rename, SyncFolder };
struct DurableResult {
    DurableStep failed = DurableStep::None;
    int error = 0;
    bool ok() const { return failed == DurableStep::None; }
};
DurableResult publishDurably(const QString& from, const QString& to, bool replace);
// The first and the last step on their own, for a file that keeps its name and a folder whose entries changed (a
// file deleted): 0, or the errno.
int syncFileToMedium(const QString& path);
int syncFolderToMedium(const QString& folder);

// Why `path` cannot take a file the program writes (it is there and not a regular file), in the user's words; empty
// when it can.
QString notRegularFileProblem(const QString& path);

} // namespace rs
