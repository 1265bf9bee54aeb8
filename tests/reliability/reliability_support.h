#pragma once

// Helpers of the fault tests: databases with known cases, the real store path on a window, file digests,
// child processes, and file systems mounted for one test.

#include "app/windows.h"
#include "cases/case_actions.h"
#include "cases/case_records.h"
#include "schema/program_schema.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"
#include "test_support.h"
#include "widgets/message_box.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/mount.h>

namespace rs::testing {

// A whole number from the environment (the sizes of the long runs), or fallback.
inline int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

inline QString defaultPassword() {
    return store::StoreSettings::defaultPassword();
}

// A new database of the system in direct-entry mode, with a hospital, a physician and an X-ray template.
inline void createCaseDatabase(const QString& path, const QString& password = defaultPassword()) {
    store::SqlCipherConnection db(path, password, store::OpenOptions{true, false});
    store::createSchema(db);
    db.execute(QStringLiteral("update 使用控制 set 进入状态=?"), {QString::fromLatin1(store::DirectEntryMarker)});
    addDirectoryEntry(db, store::schema::HospitalsTable, QStringLiteral("医院名称"), QStringLiteral("市一院"));
    addDirectoryEntry(db, store::schema::PhysiciansTable, QStringLiteral("医师姓名"), QStringLiteral("李医生"));
    addTemplate(db, QStringLiteral("X光模板"), QStringLiteral("胸片"), QStringLiteral("胸部"), QStringLiteral("X光"));
}

inline std::unique_ptr<store::SqlCipherConnection> openPlain(const QString& path,
                                                             const QString& password = defaultPassword()) {
    return std::make_unique<store::SqlCipherConnection>(path, password);
}

// The eighteen stored columns of a case; empty when there is no such case.
inline QStringList caseRow(store::DbConnection& db, qint64 id) {
    QStringList row;
    auto c = db.select(QStringLiteral("select %1 from X光病例 where id=?").arg(store::schema::caseColumns().join(u',')),
                       {id});
    if (c->next())
        for (int i = 0; i < c->columnCount(); ++i)
            row << c->value(i).value_or(QStringLiteral("<null>"));
    return row;
}

// Every case by id.
inline QMap<qint64, QStringList> allCases(store::DbConnection& db) {
    QMap<qint64, QStringList> cases;
    auto c = db.select(
        QStringLiteral("select id, %1 from X光病例 order by id").arg(store::schema::caseColumns().join(u',')));
    while (c->next()) {
        QStringList row;
        for (int i = 1; i < c->columnCount(); ++i)
            row << c->value(i).value_or(QStringLiteral("<null>"));
        cases.insert(c->integer(0), row);
    }
    return cases;
}

// A digest of the stored bytes of a row's columns, as the store writer and the checker both compute it.
inline QByteArray rowDigest(const QStringList& columns) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& column : columns) {
        const QByteArray bytes = column.toUtf8();
        const qint64 size = bytes.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(bytes);
    }
    return hash.result().toHex();
}

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray fileDigest(const QString& path) {
    return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex();
}

// The engine's integrity check of a file, through a connection of its own: "ok", or what went wrong.
inline QString integrityOf(const QString& path, const QString& password = defaultPassword()) {
    try {
        const QString problems = openPlain(path, password)->integrityCheck();
        return problems.isEmpty() ? QStringLiteral("ok") : problems;
    } catch (const store::DbError& e) {
        return QStringLiteral("cannot open: ") + e.detail();
    }
}

// The sixteen report fields the store path reads, by control name.
struct ReportTexts {
    QMap<QString, QString> byControl;
};

inline const QStringList& storedControls() {
    static const QStringList controls{
        names::main_window::PatientNameField, names::main_window::SexBox,          names::main_window::AgeBox,
        names::main_window::FilmNumberField,  names::main_window::ExamDateField,   names::main_window::ReportDateField,
        names::main_window::ReviewDateField,  names::main_window::ReporterBox,     names::main_window::ReviewerBox,
        names::main_window::HospitalBox,      names::main_window::TemplateNameBox, names::main_window::BodyPartBox,
        names::main_window::FindingsText,     names::main_window::DiagnosisText,   names::main_window::AdviceText};
    return controls;
}

inline void fillReport(QWidget* w, const ReportTexts& texts) {
    for (auto it = texts.byControl.cbegin(); it != texts.byControl.cend(); ++it)
        setTextOf(w, it.key(), it.value());
}

inline ReportTexts readReport(QWidget* w) {
    ReportTexts texts;
    for (const QString& name : storedControls())
        texts.byControl.insert(name, textOf(w, name));
    texts.byControl.insert(names::main_window::ModalityLabel, textOf(w, names::main_window::ModalityLabel));
    return texts;
}

// What a draft keeps of a report, as a digest: every field but the number, which a restored report takes from the
// program's start, and the template table of the modality option.
inline QByteArray draftDigest(const Report& report, const QString& templateTable) {
    QStringList values{templateTable};
    for (Field f : AllFields)
        if (f != Field::Number)
            values << report[f];
    return rowDigest(values);
}

inline ReportTexts sampleReport(const QString& name, int findingsChars = 200) {
    ReportTexts t;
    t.byControl = {{names::main_window::PatientNameField, name},
                   {names::main_window::SexBox, "女"},
                   {names::main_window::AgeBox, "47"},
                   {names::main_window::FilmNumberField, "F-2026-0815"},
                   {names::main_window::ExamDateField, "2026-12-01"},
                   {names::main_window::ReportDateField, "2026-12-02"},
                   {names::main_window::ReviewDateField, "2026-12-03"},
                   {names::main_window::ReporterBox, "李医生"},
                   {names::main_window::ReviewerBox, "王医生"},
                   {names::main_window::HospitalBox, "市一院"},
                   {names::main_window::TemplateNameBox, "胸部正位片"},
                   {names::main_window::BodyPartBox, "胸部"},
                   {names::main_window::FindingsText, QString(findingsChars, QChar(0x80ba))},
                   {names::main_window::DiagnosisText, "两肺纹理清晰。"},
                   {names::main_window::AdviceText, "随访。"}};
    return t;
}

// Presses a button whose handler asks first, answering Yes and then OK.
inline void pressAnswered(QWidget* window, const QString& button) {
    MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
    click(window, button);
}

inline QString lastMessage() {
    return MessageBox::shownTexts().isEmpty() ? QString() : MessageBox::shownTexts().last();
}

// The acknowledgement of a store: "存储完毕！", followed by the case's number when it is not the one on screen.
inline bool isStoredMessage(const QString& text) {
    return text.startsWith(QStringLiteral("存储完毕！"));
}
inline bool storeAcknowledged() {
    const QStringList& shown = MessageBox::shownTexts();
    return std::any_of(shown.cbegin(), shown.cend(), isStoredMessage);
}

// ---- child processes ----

struct Run {
    int status = -1;
    bool crashed = false;
    QString out;
    QString err;
};

inline Run runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      const QByteArray& input = {}, int timeoutMs = 60000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitCode(), p.exitStatus() == QProcess::CrashExit, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// An empty settings file: the defaults, with nothing of this machine's settings. (A settings file that
// REPORTSTATION_CONFIG names must exist.)
inline QString emptySettingsFile() {
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("empty.ini"));
    if (!QFileInfo::exists(file))
        QFile(file).open(QIODevice::WriteOnly);
    return file;
}

// The environment of a child of the system: offscreen, with that settings file.
inline QProcessEnvironment childEnvironment(const QString& settingsFile) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("REPORTSTATION_CONFIG"), settingsFile);
    env.remove(QStringLiteral("REPORTSTATION_DB"));
    return env;
}

// ---- mounts ----

// A file system mounted at a folder for one test, unmounted when it goes. Mounting needs the right to do so
// (root with CAP_SYS_ADMIN); where it is refused, make() answers nullptr and why.
class TestMount {
public:
    static std::unique_ptr<TestMount> tmpfs(const QString& folder, qint64 bytes, QString* whyNot) {
        QDir().mkpath(folder);
        const QByteArray options = QByteArrayLiteral("size=") + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            *whyNot = QStringLiteral("mounting a tmpfs is not permitted here: %1")
                          .arg(QString::fromLocal8Bit(strerror(errno)));
            return nullptr;
        }
        return std::unique_ptr<TestMount>(new TestMount(folder));
    }
    // source seen read-only at folder.
    static std::unique_ptr<TestMount> readOnlyBind(const QString& source, const QString& folder, QString* whyNot) {
        QDir().mkpath(folder);
        const QByteArray target = QFile::encodeName(folder);
        if (::mount(QFile::encodeName(source).constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0) {
            *whyNot =
                QStringLiteral("bind mounts are not permitted here: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return nullptr;
        }
        auto mounted = std::unique_ptr<TestMount>(new TestMount(folder));
        if (::mount(nullptr, target.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            *whyNot = QStringLiteral("read-only remounts are not permitted here: %1")
                          .arg(QString::fromLocal8Bit(strerror(errno)));
            return nullptr;
        }
        return mounted;
    }
    ~TestMount() { ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH); }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

private:
    explicit TestMount(QString folder) : m_folder(std::move(folder)) {}
    QString m_folder;
};

// Fills the file system holding folder until it refuses another byte; answers the filler file.
inline QString fillFileSystem(const QString& folder) {
    const QString filler = folder + QStringLiteral("/filler.bin");
    QFile f(filler);
    if (!f.open(QIODevice::WriteOnly))
        return filler;
    const QByteArray block(4096, 'x');
    while (f.write(block) == block.size() && f.flush()) {
    }
    const QByteArray byte(1, 'x');
    while (f.write(byte) == 1 && f.flush()) {
    }
    f.close();
    return filler;
}

} // namespace rs::testing
