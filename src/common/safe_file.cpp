/*
 * Writes a file whole or not at all. writeFileSafely first refuses a target that exists and is not
 * a regular file. It then creates a uniquely named part file beside the target with the chosen
 * mode and writes every byte through writeAll. Finally it hands the part to publishDurably, which
 * syncs the data, renames the part over the target and syncs the folder. A failure up to the
 * rename unlinks the part, and each errno reaches the user as a Chinese message built by reasonOf
 * and cannotWrite.
 */
#include "common/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rs {

namespace {

// Every failure message of writeFileSafely goes through here, so the path always appears in the
// platform's own separators.
QString cannotWrite(const QString& path, const QString& why) {
    return QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(path), why);
}

// Several errno values share one message, such as ENOSPC and EDQUOT. Any code not listed falls
// back to the system's strerror text, decoded from the local 8-bit encoding.
QString reasonOf(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘已满，文件没有写完，没有留下这个文件");
    case EFBIG:
        return QStringLiteral("文件超出了允许的大小，没有留下这个文件");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有在这个文件夹中写入文件的权限");
    case EROFS:
        return QStringLiteral("文件夹在只读的介质上");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("文件夹不存在");
    case EIO:
        return QStringLiteral("磁盘读写错误，没有留下这个文件");
    default:
        return QStringLiteral("系统错误：%1").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

// Called only for a mode that lstat reported as not regular, so the last line covers any remaining
// file type.
QString kindOfNonRegular(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("是一个文件夹");
    if (S_ISLNK(mode))
        return QStringLiteral("是一个符号链接");
    if (S_ISFIFO(mode))
        return QStringLiteral("是一个管道");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("是一个设备");
    if (S_ISSOCK(mode))
        return QStringLiteral("是一个套接字");
    return QStringLiteral("是一个特殊文件");
}

// write() until every byte is out; answers 0 or the error.
int writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // A short write is normal: with 10000 bytes and a first write of 4096, data moves on 4096 and
    // the loop writes the other 5904.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            // An interrupted call wrote nothing, so the same chunk is tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write that returns 0 would otherwise loop forever without progress, so it counts as an
        // I/O error.
        if (n == 0)
            return EIO;
        data += n;
        left -= n;
    }
    return 0;
}

} // namespace

QString notRegularFileProblem(const QString& path) {
    struct stat st {};
    // lstat, not stat, so a symbolic link is reported as one rather than followed. A path that
    // does not exist, or cannot be examined, gives an empty answer, so a new file may be created
    // there.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return QStringLiteral("%1 不是普通文件（%2），不会写入或替换它")
        .arg(QDir::toNativeSeparators(path), kindOfNonRegular(st.st_mode));
}

QString writeFileSafely(const QString& path, const QByteArray& bytes, FileAccess access) {
    if (path.isEmpty())
        return cannotWrite(path, QStringLiteral("没有给出文件名"));
    // Resolved once against the current directory, so the check, the part file's folder and the
    // rename all use the same absolute path.
    const QString target = QFileInfo(path).absoluteFilePath();
    if (QString problem = notRegularFileProblem(target); !problem.isEmpty())
        return QStringLiteral("无法写入文件：") + problem;
    const QFileInfo info(target);
    const QString folder = info.absolutePath();

    // The new file beside the target: a rename within one folder is atomic. Its mode is given at creation, so
    // that patient data is never readable by others, not even for a moment.
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    QByteArray part;
    int fd = -1;
    // Up to 100 random 32-bit names, each written as 8 hex digits. O_EXCL makes a name already in
    // use fail with EEXIST and another is tried; any other error ends the attempt at once. The
    // mode given is still reduced by the umask.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        part = QFile::encodeName(
            QDir(folder).filePath(QStringLiteral(".reportstation-%1.part")
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return cannotWrite(target, reasonOf(errno));
    }
    // All 100 names were taken.
    if (fd < 0)
        return cannotWrite(target, reasonOf(EEXIST));

    // The first error wins: a failing close is reported only when every write succeeded.
    int error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        // replace is true, so an existing regular file at the target is replaced in one rename.
        const DurableResult published = publishDurably(QFile::decodeName(part), target, true);
        // A folder that cannot be synced leaves the file complete under its new name.
        if (published.failed != DurableStep::SyncFolder)
            error = published.error;
    }
    // A failure in the sync or the rename leaves the part under its own name, so it is removed
    // here. A failed folder sync never gets here, because the file already has its final name.
    if (error != 0) {
        ::unlink(part.constData());
        return cannotWrite(target, reasonOf(error));
    }
    return {};
}

// fsync needs an open descriptor, and read-only is tried first. A file the owner may only write
// cannot be opened for reading, so a write-only open is tried on EACCES.
int syncFileToMedium(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) // a file its owner may only write (an odd umask)
        fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is taken before close can change it.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int syncFolderToMedium(const QString& folder) {
    // O_DIRECTORY makes the open fail with ENOTDIR if the path is not a folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The bytes are synced before the rename, so a power cut can never leave the new name pointing at
// data that was not written out.
DurableResult publishDurably(const QString& from, const QString& to, bool replace) {
    if (const int error = syncFileToMedium(from))
        return {DurableStep::Sync, error};
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    int rc = 0;
    if (replace) {
        rc = ::rename(a.constData(), b.constData());
    } else {
        // RENAME_NOREPLACE fails with EEXIST when `to` exists, instead of replacing it.
        rc = ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE);
        // A file system without it: a link fails just as well on an existing name.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // After a successful link both names exist until the unlink. The unlink's result is
            // not checked, so `from` may remain as a second name.
            rc = ::link(a.constData(), b.constData());
            if (rc == 0)
                ::unlink(a.constData());
        }
    }
    // errno comes from the last call made: rename, renameat2 or link.
    if (rc != 0)
        return {DurableStep::Rename, errno};
    // The folder of `to` is synced, since its entries hold the new name.
    if (const int error = syncFolderToMedium(QFileInfo(to).absolutePath()))
        return {DurableStep::SyncFolder, error};
    return {};
}

} // namespace rs
