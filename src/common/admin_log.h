#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstddef>

namespace rs::adminlog {

// A text written into the program's source: the only text the administrator's log takes. It can be made only from
// a string literal at compile time, so nothing typed into a window or read from the database (a patient's name, a
// finding, a user name, a password or its digest) can reach the log.
class FixedText {
public:
    template <std::size_t N> consteval FixedText(const char (&text)[N]) : m_text(text), m_size(N - 1) {}
    QString toString() const { return QString::fromUtf8(m_text, static_cast<qsizetype>(m_size)); }
    bool isEmpty() const { return m_size == 0; }

private:
    const char* m_text;
    std::size_t m_size;
};

// What an entry is about.
enum class Kind { Start, Stop, Database, Server, Printer, Dicom, Program };
// The kind as the log writes it ("数据库", "打印", …).
QString kindText(Kind kind);

// Writes one entry with the time and the workstation: to the system journal when the machine runs one, else to the
// log file (logFilePath()), which is rotated at a size. A log that cannot be written is given up silently: it never
// stops the work.
void record(Kind kind, FixedText what, FixedText cause = FixedText(""));

// The keys of the settings file that the program does not read, by name (a key made of other characters than a
// key's letters, digits and _ . / - is written as "?").
void recordUnknownSettingKeys(const QStringList& keys);

// The failures the windows show that the administrator should see, each logged by a fixed text of its own (the
// table in admin_log.cpp). A new failure message that the administrator should see gets one here.
enum class Failure {
    CaseNotStored,
    CaseNotModified,
    CaseNotDeleted,
    CaseNotRestored,
    CaseListNotReloaded,
    CaseNotRead,
    DeletedCasesNotRead,
    CaseHistoryNotRead,
    SearchNotDone,
    TemplateNotStored,
    TemplateNotModified,
    TemplateNotDeleted,
    DirectoryNotRead,
    DirectoryEntryNotStored,
    DirectoryEntryNotModified,
    DirectoryEntryNotDeleted,
    UserListNotRead,
    UserNotAdded,
    UserNotDeleted,
    PasswordNotChanged,
    LoginNotChecked,
    LoginModeNotSaved,
    ProgramCannotGoOn,
    ProgramCannotStart,
    PrintFailed,
    ReportNotSent,
    ReportPdfNotMade,
    WorklistNotReceived,
    InternalError,
};

// A known failure a window has shown: logged by the failure's fixed text, never by the shown text (which may hold a
// case's fields). The cause noted for a wording the shown text holds (noteCause) is added by its name.
void recordShownFailure(Failure failure, const QString& shownText);
// Any other warning a window has shown: logged only when it holds a database error's wording (noteCause), as a
// database failure with its cause's name; otherwise (an input mistake, a refused login) not at all.
void recordShownWarning(const QString& shownText);

// The database layer notes the cause of an error when it words it for a window: the cause's fixed name is logged
// with the next shown failure or warning that holds this wording; the wording itself never is.
void noteCause(Kind kind, FixedText cause, const QString& wording);

// Where the entries go.
bool usesJournal();
// $XDG_STATE_HOME/reportstation/reportstation.log (~/.local/state/… without it).
QString logFilePath();
// The file is rotated when it reaches this size; this many older files are kept (.1 the newest).
constexpr qint64 RotateAtBytes = 1024 * 1024;
constexpr int KeptOlderFiles = 3;

// The entries of the log file and its older files, oldest first, from `since` on (all when invalid); at most the
// last `limit` (all when 0). Each is one line: time (ISO 8601 with offset), workstation, kind, text.
QStringList readFileEntries(const QDateTime& since, int limit);
// The same from where the entries go: the system journal (the entries of every user of this machine) or the file.
QStringList readEntries(const QDateTime& since, int limit);
// The time at the head of an entry line (invalid when the line has none).
QDateTime entryTime(const QString& line);
// One line of the log from its parts (also for entries read from the journal).
QString entryLine(const QDateTime& time, const QString& host, const QString& kindAndText);

// Tests: write to this file instead (never to the journal), rotated at this size; empty path: back to normal.
void setLogFileForTests(const QString& path, qint64 rotateAt = RotateAtBytes);

} // namespace rs::adminlog
