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

// Why `path` cannot take a file the program writes (it is there and not a regular file), in the user's words; empty
// when it can.
QString notRegularFileProblem(const QString& path);

} // namespace rs
