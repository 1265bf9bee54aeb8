// Secrets: no readable patient text, table name or digest in the database file, its journal or its backups; the
// password in no command line, environment, message or output; no core dump of the program or the tool.

#include "backup/file_backup.h"
#include "reliability_support.h"
#include "users/password_digest.h"
#include "workspace/main_window_names.h"

#include <QPointer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <sys/resource.h>

using namespace rs;
using namespace rs::testing;
using namespace rs::names::main_window;

namespace {

const QString Patient = QStringLiteral("欧阳秘密患者");
const QString Findings = QStringLiteral("左肺上叶隐私结节ZQXJ");
// The users table gets the digest of this password, so the digest, not the password itself, is one
// of the texts the file checks look for.
const QString UserPassword = QStringLiteral("user-secret-77");

// The texts that must not be readable in any file, in every encoding a reader might try.
QList<QByteArray> needles() {
    QList<QByteArray> list;
    // GB18030 is the Chinese national encoding, so it is a likely choice for someone dumping the
    // file beside UTF-8 and UTF-16.
    QStringEncoder gbk("GB18030");
    for (const QString& text :
         {Patient, Findings, store::schema::CaseTable, store::schema::UsersTable, QStringLiteral("CREATE TABLE"),
          users::PasswordDigest(UserPassword), defaultPassword()}) {
        // Each text gives three needles: UTF-8, UTF-16 as the raw QChar array in the machine's
        // byte order, and GB18030.
        list << text.toUtf8();
        list << QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        list << QByteArray(gbk.encode(text));
    }
    return list;
}

// Answers the first needle found, turned back into text only for the failure message, or an empty
// string when the bytes hold none. A UTF-16 or GB18030 needle comes back garbled but never empty,
// which is all the checks need. The needle list is rebuilt on each call.
QString readable(const QByteArray& bytes) {
    for (const QByteArray& needle : needles())
        if (bytes.contains(needle))
            return QString::fromUtf8(needle);
    return {};
}

// Reads a whole /proc file of process pid; answers an empty string when it cannot be opened, for
// example because the process has gone.
QString procFile(qint64 pid, const char* name) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The limits line reads "Max core file size <soft> <hard> <unit>". After simplified() and the
// split, words 0 to 3 are the label and words 4 and 5 are the two limits. Both must be "0": a soft
// limit of 0 under a raised hard limit would let the process turn dumps back on. A missing file or
// line answers false.
bool noCoreDumps(qint64 pid) {
    for (const QString& line : procFile(pid, "limits").split(u'\n'))
        if (line.startsWith(QLatin1String("Max core file size")))
            return line.simplified().split(u' ').mid(4, 2) == QStringList{"0", "0"};
    return false;
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT

private slots:
    void filesHoldNoReadableText() {
        Fixture f;
        const QString database = f.settings().databasePath;
        createCaseDatabase(database);
        // The users table gets a row holding the digest, so a digest needle has a real value to
        // find in the file.
        openPlain(database)->insert(store::schema::UsersTable, {QStringLiteral("用户名"), QStringLiteral("密码")},
                                    {QStringLiteral("管理员"), users::PasswordDigest(UserPassword)});
        app::registerWindows();
        QPointer<workspace::MainWindow> w = workspace::startProgram();
        QVERIFY(w);
        ReportTexts report = sampleReport(Patient);
        report.byControl[FindingsText] = Findings;
        fillReport(w, report);
        pressAnswered(w, StoreCaseButton);
        QVERIFY2(isStoredMessage(lastMessage()), qPrintable(lastMessage()));
        // temp_store 2 keeps temporary tables and indices in memory, so no temporary file of the
        // database lies on disk.
        QCOMPARE(store::OpenDatabase().scalar(QStringLiteral("PRAGMA temp_store")), 2); // temporary data in memory

        // The journal of a write under way holds the old pages: encrypted too.
        store::DbConnection& db = store::OpenDatabase();
        // The journal is read while the transaction is still open. The two updates put old pages
        // of both tables into the rollback journal, and rollback would end the journal before it
        // could be copied.
        db.begin();
        db.execute(QStringLiteral("update X光病例 set 姓名='改' where 姓名=?"), {Patient});
        db.execute(QStringLiteral("update 注册用户 set 密码='x'"));
        const QByteArray journal = fileBytes(database + QStringLiteral("-journal"));
        db.rollback();
        // The size check shows that a real journal was read, not a missing or empty file, which
        // would pass the needle check for nothing.
        QVERIFY(journal.size() > 1024);

        const QString backup = f.path(QStringLiteral("backup.iou"));
        store::backupDatabase(database, defaultPassword(), backup, false);
        store::StoreSettings settings = f.settings();
        settings.backupKeep = 1;
        const auto daily = store::runDailyBackup(settings, QDate(2026, 12, 12));
        // The daily backup must report that a file was made, or daily.file would name nothing to
        // check.
        QCOMPARE(int(daily.result), int(store::DailyBackupOutcome::Result::Made));

        // Each file has to pass three checks: it is not empty, it holds no needle, and it lacks
        // the "SQLite format 3" header that begins every unencrypted SQLite file.
        for (const auto& [name, bytes] : {std::pair<QString, QByteArray>{"database", fileBytes(database)},
                                          {"journal", journal},
                                          {"backup", fileBytes(backup)},
                                          {"daily backup", fileBytes(daily.file)}}) {
            QVERIFY2(!bytes.isEmpty(), qPrintable(name));
            QVERIFY2(readable(bytes).isEmpty(), qPrintable(name + QStringLiteral(": ") + readable(bytes)));
            QVERIFY2(!bytes.startsWith("SQLite format 3"), qPrintable(name));
        }
        // The same check finds the text where it is in the clear.
        QVERIFY(!readable(Patient.toUtf8()).isEmpty());
        QVERIFY(!readable(QStringEncoder("GB18030").encode(Findings)).isEmpty());
    }

    // The running program and tool: no password on the command line or in the environment, no core dumps.
    void runningProcesses() {
        QTemporaryDir dir;
        const QString password = QStringLiteral("Dept-Pass-5150");
        const QString settings = dir.filePath(QStringLiteral("reportstation.ini"));
        store::StoreSettings::writeValues(settings, {{QStringLiteral("database/password"), password}});
        const QString database = dir.filePath(QStringLiteral("ct.iou"));
        createCaseDatabase(database, password);

        // Children would be allowed core dumps: the program and the tool must turn them off themselves.
        rlimit cores{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &cores) != 0) {
            getrlimit(RLIMIT_CORE, &cores);
            cores.rlim_cur = cores.rlim_max;
            setrlimit(RLIMIT_CORE, &cores);
        }
        // A plain sleep is the control child: it shows whether a child here inherits the raised
        // limit at all.
        QProcess plain;
        plain.start(QStringLiteral("sleep"), {QStringLiteral("5")});
        QVERIFY(plain.waitForStarted());
        const bool canTell = !noCoreDumps(plain.processId());
        plain.kill();
        plain.waitForFinished();
        // When even the control has both limits at zero, a zero limit in the program proves
        // nothing, so the test only warns.
        if (!canTell)
            qWarning("core dumps are off for every process here: the core dump checks below prove nothing");

        QProcess program;
        QProcessEnvironment env = childEnvironment(settings);
        env.insert(QStringLiteral("REPORTSTATION_DB"), database);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PROGRAM), {});
        QVERIFY(program.waitForStarted());
        // The /proc files are read only once the program holds the database's instance lock, so it
        // is past its start-up by then.
        QTRY_VERIFY_WITH_TIMEOUT(store::InstanceLock::isHeld(database), 30000);
        const qint64 pid = program.processId();
        // The program must have lowered both of its core limits to zero itself, since it inherited
        // the raised ones.
        QVERIFY(noCoreDumps(pid));
        for (const char* file : {"cmdline", "environ"})
            QVERIFY2(!procFile(pid, file).contains(password), file);
        ::kill(pid_t(pid), SIGTERM);
        program.waitForFinished();

        // The tool waits for a password on standard input: look at it meanwhile.
        QProcess tool;
        tool.setProcessEnvironment(childEnvironment(settings));
        tool.start(QStringLiteral(ADMIN), {QStringLiteral("--db"), database, QStringLiteral("user"),
                                           QStringLiteral("add"), QStringLiteral("某人")});
        QVERIFY(tool.waitForStarted());
        // The check is retried for up to 10 seconds, since the tool lowers its limit some time
        // after it has started.
        QTRY_VERIFY_WITH_TIMEOUT(noCoreDumps(tool.processId()), 10000);
        for (const char* file : {"cmdline", "environ"})
            QVERIFY2(!procFile(tool.processId(), file).contains(password), file);
        // The new user's password is written only after the /proc checks, while the tool is still
        // waiting on standard input.
        tool.write("user-pw\n");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        // Neither the database password from the settings file nor the new user's password may be
        // echoed on either channel.
        const QString said = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
        QVERIFY(!said.contains(password));
        QVERIFY(!said.contains(QStringLiteral("user-pw")));

        // Failures of every kind name the file, never the password.
        for (const QStringList& command :
             {QStringList{QStringLiteral("check")}, QStringList{QStringLiteral("backup"), dir.filePath("x/y.iou")},
              QStringList{QStringLiteral("restore"), database, QStringLiteral("--force")}}) {
            QFile::copy(database, dir.filePath(QStringLiteral("other.iou")));
            // Each command points at a database file that does not exist and uses an empty
            // settings file, so each one must fail. Its output is then searched for both
            // passwords.
            const Run r =
                runProgram(QStringLiteral(ADMIN),
                           QStringList{QStringLiteral("--db"), dir.filePath(QStringLiteral("missing.iou"))} + command,
                           childEnvironment(emptySettingsFile()));
            QVERIFY(r.status != 0);
            QVERIFY(!(r.out + r.err).contains(password));
            QVERIFY(!(r.out + r.err).contains(defaultPassword()));
        }
    }
};

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
