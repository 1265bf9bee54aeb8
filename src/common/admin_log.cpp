/*
 * Writes the administrator's log and reads it back, with every entry built from fixed texts only.
 * An entry goes to the systemd journal when the program is built with it, the machine was booted
 * with systemd and no test file is set; otherwise it is appended as one line to a file that is
 * rotated by size. A failure a window shows is looked up in a table indexed by the Failure enum.
 * The database layer first notes causes on the current thread with noteCause; the next
 * recordShownFailure or recordShownWarning whose text holds a noted wording takes that cause and
 * then clears all notes. The destination is process-wide and changed only by setLogFileForTests.
 */
#include "common/admin_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>
#include <cstddef>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#ifdef RS_HAVE_SYSTEMD
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#endif

namespace rs::adminlog {

namespace {

// Where file entries go: an empty testFile means the normal path (or the journal). rotateAt is the
// size in bytes at which the file is rotated before the next write.
struct Destination {
    QString testFile;
    qint64 rotateAt = RotateAtBytes;
};

// A function-local static, so it is built on first use and does not depend on the order in which
// statics of other files are initialized.
Destination& destination() {
    static Destination d;
    return d;
}

// Held across the size check, the rotation and the write, so two threads of this process cannot
// rotate or write in between each other.
QMutex& fileMutex() {
    static QMutex m;
    return m;
}

// What the log says of a known failure, and what it is about.
struct KnownFailure {
    Failure failure;
    // Most entries are Database; recordShown replaces a Database kind with the kind of the noted
    // cause (for example Server).
    Kind kind;
    FixedText logged;
};

// Every Failure, in the order of the enum (checked below), with its fixed text.
constexpr KnownFailure Failures[] = {
    {Failure::CaseNotStored, Kind::Database, "病例没有存储"},
    {Failure::CaseNotModified, Kind::Database, "病例没有修改"},
    {Failure::CaseNotDeleted, Kind::Database, "病例没有删除"},
    {Failure::CaseNotRestored, Kind::Database, "病例没有恢复"},
    {Failure::CaseListNotReloaded, Kind::Database, "病例列表未能刷新"},
    {Failure::CaseNotRead, Kind::Database, "无法读取病例"},
    {Failure::DeletedCasesNotRead, Kind::Database, "无法读取已删除的病例"},
    {Failure::CaseHistoryNotRead, Kind::Database, "无法读取病例的历史"},
    {Failure::SearchNotDone, Kind::Database, "查找没有完成"},
    {Failure::TemplateNotStored, Kind::Database, "模板没有存储"},
    {Failure::TemplateNotModified, Kind::Database, "模板没有修改"},
    {Failure::TemplateNotDeleted, Kind::Database, "模板没有删除"},
    {Failure::DirectoryNotRead, Kind::Database, "资料列表未能读取"},
    {Failure::DirectoryEntryNotStored, Kind::Database, "资料没有存储"},
    {Failure::DirectoryEntryNotModified, Kind::Database, "资料没有修改"},
    {Failure::DirectoryEntryNotDeleted, Kind::Database, "资料没有删除"},
    {Failure::UserListNotRead, Kind::Database, "用户列表未能读取"},
    {Failure::UserNotAdded, Kind::Database, "用户没有添加"},
    {Failure::UserNotDeleted, Kind::Database, "用户没有删除"},
    {Failure::PasswordNotChanged, Kind::Database, "密码没有修改"},
    {Failure::LoginNotChecked, Kind::Database, "无法核对用户名和密码"},
    {Failure::LoginModeNotSaved, Kind::Database, "登录方式未能保存"},
    {Failure::ProgramCannotGoOn, Kind::Database, "程序无法继续"},
    {Failure::ProgramCannotStart, Kind::Database, "程序无法启动"},
    {Failure::PrintFailed, Kind::Printer, "打印失败"},
    {Failure::ReportNotSent, Kind::Dicom, "报告没有发送到 PACS"},
    {Failure::ReportPdfNotMade, Kind::Dicom, "报告的 PDF 没有生成，没有发送到 PACS"},
    {Failure::WorklistNotReceived, Kind::Dicom, "没有得到检查登记"},
    {Failure::InternalError, Kind::Program, "程序内部错误，一步操作没有完成"},
};

// Entry i must hold the Failure whose value is i, and the table must be InternalError + 1 entries
// long, because recordShownFailure indexes the table by the enum value.
constexpr bool inEnumOrder() {
    for (std::size_t i = 0; i < std::size(Failures); ++i)
        if (static_cast<std::size_t>(Failures[i].failure) != i)
            return false;
    return static_cast<std::size_t>(Failure::InternalError) + 1 == std::size(Failures);
}
// An entry that is reordered, missing or extra stops the build instead of logging another
// failure's text.
static_assert(inEnumOrder(), "the table of failures names every Failure once, in the order of the enum");

// One cause the database layer has noted: the kind and fixed name to log, and the wording shown to
// the user, which is only matched against and never written.
struct NotedCause {
    Kind kind = Kind::Database;
    FixedText cause = FixedText("");
    QString wording;
};

// The causes noted on this thread, newest last; a few suffice (a message holds the wording of the error just caught).
QList<NotedCause>& notedCauses() {
    // thread_local: a cause noted on one thread pairs only with a message shown on that same
    // thread.
    thread_local QList<NotedCause> causes;
    return causes;
}

// Example: with XDG_STATE_HOME unset or set to "state" (relative) the folder is
// $HOME/.local/state/reportstation; with "/var/s" it is /var/s/reportstation.
QString stateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // As XDG base directories go, a relative path is invalid and is ignored.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/reportstation");
}

QString currentFile() {
    return destination().testFile.isEmpty() ? logFilePath() : destination().testFile;
}

// olderFile("x.log", 2) gives "x.log.2".
QString olderFile(const QString& file, int n) {
    return file + u'.' + QString::number(n);
}

// reportstation.log → .1 → .2 → …; the oldest goes.
void rotate(const QString& file) {
    // With KeptOlderFiles 3: .3 is removed, .2 becomes .3, .1 becomes .2 and the live file becomes
    // .1. Renaming from the highest number down means no rename lands on a name still in use.
    // Results of remove and rename are ignored.
    QFile::remove(olderFile(file, KeptOlderFiles));
    for (int n = KeptOlderFiles - 1; n >= 1; --n)
        if (QFileInfo::exists(olderFile(file, n)))
            QFile::rename(olderFile(file, n), olderFile(file, n + 1));
    // After this the live name no longer exists, so the open in appendToFile (with O_CREAT) starts
    // a new, empty file.
    QFile::rename(file, olderFile(file, 1));
}

// Any failure to make the folder or to open the file returns without writing.
void appendToFile(const QString& line) {
    const QMutexLocker lock(&fileMutex());
    const QString file = currentFile();
    const QString folder = QFileInfo(file).absolutePath();
    // The mode is set only when this call makes the folder; parents made by mkpath and a folder
    // that already exists keep their modes.
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return;
        // The log names the workstation's failures: the user's own folder, closed to others.
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // A missing file has size 0, so the first write never rotates. The check comes before the
    // write, so a file can pass rotateAt by one line: at 1048580 bytes with rotateAt 1048576 it is
    // rotated on the next call.
    if (QFileInfo(file).size() >= destination().rotateAt)
        rotate(file);
    // Mode 0600 applies only when the file is created here. O_CLOEXEC keeps the descriptor out of
    // programs this process starts.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write of a whole line with O_APPEND: lines of two programs writing at once do not mix.
    const QByteArray bytes = (line + u'\n').toUtf8();
    // A short or failed write is not retried.
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(fd);
}

// Example: Printer with "打印失败" and no cause gives "打印 打印失败"; with a cause X it ends in "（原因：X）".
QString kindAndText(Kind kind, FixedText what, FixedText cause) {
    QString text = kindText(kind) + u' ' + what.toString();
    if (!cause.isEmpty())
        text += QStringLiteral("（原因：%1）").arg(cause.toString());
    return text;
}

} // namespace

QString kindText(Kind kind) {
    switch (kind) {
    case Kind::Start:
        return QStringLiteral("启动");
    case Kind::Stop:
        return QStringLiteral("退出");
    case Kind::Database:
        return QStringLiteral("数据库");
    case Kind::Server:
        return QStringLiteral("数据库服务器");
    case Kind::Printer:
        return QStringLiteral("打印");
    case Kind::Dicom:
        return QStringLiteral("DICOM");
    case Kind::Program:
        return QStringLiteral("程序");
    }
    // Reached only for a value outside the enum, since the switch names every Kind.
    return {};
}

bool usesJournal() {
#ifdef RS_HAVE_SYSTEMD
    // sd_booted() is positive when the machine was booted with systemd. A test file always sends
    // entries to the file.
    return destination().testFile.isEmpty() && sd_booted() > 0;
#else
    return false;
#endif
}

QString logFilePath() {
    return stateFolder() + QStringLiteral("/reportstation.log");
}

QString entryLine(const QDateTime& time, const QString& host, const QString& kindAndText) {
    const QDateTime local = time.toLocalTime();
    // Converting to a fixed offset makes ISODate write the offset (such as +08:00). An empty host
    // becomes "-", so every line keeps its time and host as its first two space-separated fields.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate) + u' ' +
           (host.isEmpty() ? QStringLiteral("-") : host) + u' ' + kindAndText;
}

QDateTime entryTime(const QString& line) {
    // Takes the text before the first space. A line that does not start with an ISO date gives an
    // invalid time.
    return QDateTime::fromString(line.section(u' ', 0, 0), Qt::ISODate);
}

namespace {
void writeEntry(Kind kind, const QString& text) {
#ifdef RS_HAVE_SYSTEMD
    if (usesJournal()) {
        // The journal adds the time and the host itself.
        const int priority = kind == Kind::Start || kind == Kind::Stop ? LOG_INFO : LOG_ERR;
        // The list of fields passed to sd_journal_send ends with a null pointer.
        sd_journal_send("MESSAGE=%s", text.toUtf8().constData(), "PRIORITY=%i", priority,
                        "SYSLOG_IDENTIFIER=reportstation", static_cast<const char*>(nullptr));
        return;
    }
#endif
    appendToFile(entryLine(QDateTime::currentDateTime(), QSysInfo::machineHostName(), text));
}
} // namespace

void record(Kind kind, FixedText what, FixedText cause) {
    writeEntry(kind, kindAndText(kind, what, cause));
}

void recordUnknownSettingKeys(const QStringList& keys) {
    // A key is a name of the settings file's own: only the letters a key is made of reach the log.
    static const QRegularExpression keyName(QStringLiteral("^[A-Za-z0-9_./-]{1,64}$"));
    // Example: "Print/Margin" is logged as it is, while a key with a space or more than 64
    // characters is logged as "?". An empty list writes nothing.
    QStringList shown;
    for (const QString& key : keys)
        shown << (keyName.match(key).hasMatch() ? key : QStringLiteral("?"));
    if (!shown.isEmpty())
        writeEntry(Kind::Program, kindText(Kind::Program) + QStringLiteral(" 设置文件中有本系统不读的键：") +
                                      shown.join(QStringLiteral("、")));
}

void noteCause(Kind kind, FixedText cause, const QString& wording) {
    QList<NotedCause>& causes = notedCauses();
    causes.append({kind, cause, wording});
    // Only the last 8 notes on this thread are kept: a ninth drops the oldest.
    while (causes.size() > 8)
        causes.removeFirst();
}

namespace {
// The cause noted last for a wording the shown text holds, if any.
const NotedCause* notedCauseIn(const QString& shownText) {
    // The loop goes on past a match, so the newest matching note wins. Empty wordings are skipped
    // because every text contains the empty string.
    const NotedCause* noted = nullptr;
    for (const NotedCause& c : notedCauses())
        if (!c.wording.isEmpty() && shownText.contains(c.wording))
            noted = &c;
    return noted;
}

void recordShown(const KnownFailure* known, const QString& shownText) {
    const NotedCause* noted = notedCauseIn(shownText);
    if (known) {
        // A known failure logs its own fixed text, taking the noted kind only when its kind is
        // Database. A warning with no known failure is logged only when a noted cause matches.
        const Kind kind = noted && known->kind == Kind::Database ? noted->kind : known->kind;
        record(kind, known->logged, noted ? noted->cause : FixedText(""));
    } else if (noted) {
        record(noted->kind,
               noted->kind == Kind::Server ? FixedText("数据库服务器操作失败") : FixedText("数据库操作失败"),
               noted->cause);
    }
    // The notes are cleared after every shown message, logged or not, so an old cause cannot
    // attach to a later message.
    notedCauses().clear();
}
} // namespace

void recordShownFailure(Failure failure, const QString& shownText) {
    // Indexing by the enum value relies on the table order that the static_assert checks.
    recordShown(&Failures[static_cast<std::size_t>(failure)], shownText);
}

void recordShownWarning(const QString& shownText) {
    recordShown(nullptr, shownText);
}

QStringList readFileEntries(const QDateTime& since, int limit) {
    const QString file = currentFile();
    QStringList lines;
    // Reads .3, .2, .1 and then the live file, so lines come oldest first. A file that cannot be
    // opened is skipped.
    for (int n = KeptOlderFiles; n >= 0; --n) {
        QFile f(n == 0 ? file : olderFile(file, n));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            if (since.isValid()) {
                const QDateTime time = entryTime(line);
                // When since is valid, a line whose head is not a time is dropped along with older
                // lines.
                if (!time.isValid() || time < since)
                    continue;
            }
            lines << line;
        }
    }
    // Example: 10 lines with limit 4 gives mid(6), that is the last 4.
    if (limit > 0 && lines.size() > limit)
        lines = lines.mid(lines.size() - limit);
    return lines;
}

#ifdef RS_HAVE_SYSTEMD
namespace {
QString journalField(sd_journal* journal, const char* field) {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_journal_get_data(journal, field, &data, &size) < 0)
        return {};
    const QByteArray entry(static_cast<const char*>(data), static_cast<qsizetype>(size));
    // Journal data come as "FIELD=value", and the value is the part after the first '='. A field
    // that is absent gives an empty string, which entryLine writes as host "-".
    return QString::fromUtf8(entry.mid(entry.indexOf('=') + 1));
}

QStringList readJournal(const QDateTime& since, int limit) {
    sd_journal* journal = nullptr;
    // If the journal cannot be opened, the result is an empty list.
    if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0)
        return {};
    QStringList lines;
    sd_journal_add_match(journal, "SYSLOG_IDENTIFIER=reportstation", 0);
    if (since.isValid())
        sd_journal_seek_realtime_usec(journal, static_cast<uint64_t>(since.toMSecsSinceEpoch()) * 1000);
    else
        sd_journal_seek_head(journal);
    while (sd_journal_next(journal) > 0) {
        uint64_t usec = 0;
        sd_journal_get_realtime_usec(journal, &usec);
        lines << entryLine(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(usec / 1000)),
                           journalField(journal, "_HOSTNAME"), journalField(journal, "MESSAGE"));
        // Only the last limit entries are kept while iterating, so memory stays bounded however
        // many entries match.
        if (limit > 0 && lines.size() > limit)
            lines.removeFirst();
    }
    sd_journal_close(journal);
    return lines;
}
} // namespace
#endif

QStringList readEntries(const QDateTime& since, int limit) {
#ifdef RS_HAVE_SYSTEMD
    // Reads from the same place writeEntry chose, as decided by usesJournal.
    if (usesJournal())
        return readJournal(since, limit);
#endif
    return readFileEntries(since, limit);
}

void setLogFileForTests(const QString& path, qint64 rotateAt) {
    destination().testFile = path;
    // rotateAt stays in effect for the normal file after an empty path, so a reset passes
    // RotateAtBytes (the default) to restore the usual size.
    destination().rotateAt = rotateAt;
}

} // namespace rs::adminlog
