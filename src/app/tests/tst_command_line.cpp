// --help and --version of both programs, run as a user would on a machine without a display.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A status of -1 means the program timed out or did not exit normally.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run runWithoutDisplay(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) {
    QProcessEnvironment env = base;
    // Without these variables the child has no display; QT_QPA_PLATFORM is removed too, so a test
    // environment's offscreen setting cannot hide a start that needs one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run run;
    // After 30 seconds the child is killed and the untouched Run is answered, with status -1 and
    // empty output.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash counts as status -1 rather than as its exit code.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void versionOfBothPrograms_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reportstation") << QStringLiteral(RS_PROGRAM)
                                       << QStringLiteral("reportstation " RS_VERSION "\n");
        QTest::newRow("reportstation-admin")
            << QStringLiteral(RS_ADMIN) << QStringLiteral("reportstation-admin " RS_VERSION "\n");
    }
    void versionOfBothPrograms() {
        QFETCH(QString, program);
        QFETCH(QString, expected);
        const Run run = runWithoutDisplay(program, {QStringLiteral("--version")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, expected);
    }

    // Without a display, a program that made its application object first would end with Qt's complaint instead.
    void helpWithoutDisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")};
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")};
        // Qt's own options before --help do not stop the scan, so the help is still printed.
        QTest::newRow("after another argument")
            << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--help")};
    }
    void helpWithoutDisplay() {
        QFETCH(QStringList, arguments);
        const Run run = runWithoutDisplay(QStringLiteral(RS_PROGRAM), arguments);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QVERIFY(run.out.startsWith(QStringLiteral("用法：reportstation")));
        // The settings files in the order the program tries them.
        const QStringList files{QStringLiteral("REPORTSTATION_CONFIG 所指的文件"),
                                QStringLiteral("程序旁边的 reportstation.ini"),
                                QStringLiteral("~/.config/reportstation/reportstation.ini"),
                                QStringLiteral("/etc/reportstation/reportstation.ini")};
        // Each file must appear after the previous one. A missing file gives indexOf -1, which is
        // never greater than previous, so it fails too.
        qsizetype previous = -1;
        for (const QString& file : files) {
            const qsizetype at = run.out.indexOf(file);
            QVERIFY2(at > previous, qPrintable(file));
            previous = at;
        }
        // The trailing space requires each name to stand as a whole word in the help text, not
        // only as the start of a longer name.
        for (const char* variable : {"REPORTSTATION_CONFIG ", "REPORTSTATION_DB ", "PGPASSFILE", "XDG_STATE_HOME"})
            QVERIFY2(run.out.contains(QString::fromLatin1(variable)), variable);
    }

    // Anything else still reaches the program: here it must fail to show its windows rather than print the help.
    void otherArgumentsStartTheProgram() {
        // Without a display the program cannot start its windows, so it must end with a non-zero
        // status and print no help.
        const Run run = runWithoutDisplay(QStringLiteral(RS_PROGRAM), {QStringLiteral("--"), QStringLiteral("--help")});
        QVERIFY(run.status != 0);
        QVERIFY(!run.out.contains(QStringLiteral("用法：")));
    }

    // A start that fails is in the administrator's log: the start, then the failure by its fixed text and cause.
    void failedStartIsLogged() {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The administrator's log falls back to $XDG_STATE_HOME/reportstation/reportstation.log,
        // so it is written inside the temporary folder.
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path());
        // The settings file has to exist; an empty one leaves the database path to
        // REPORTSTATION_DB, which names a file that is never made.
        env.insert(QStringLiteral("REPORTSTATION_CONFIG"), dir.filePath(QStringLiteral("empty.ini")));
        env.insert(QStringLiteral("REPORTSTATION_DB"), dir.filePath(QStringLiteral("missing.iou")));
        // Opening the file for writing creates it empty.
        QFile(dir.filePath(QStringLiteral("empty.ini"))).open(QIODevice::WriteOnly);
        Run run = runWithoutDisplay(QStringLiteral(RS_PROGRAM),
                                    {QStringLiteral("-platform"), QStringLiteral("offscreen")}, env);
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral("程序无法启动")), qPrintable(run.err));
        QFile log(dir.filePath(QStringLiteral("reportstation/reportstation.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Exactly two lines are expected: the start, then the failure with its cause.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith(QStringLiteral(" 启动 程序启动")), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral(" 数据库 程序无法启动（原因：FileMissing）")), qPrintable(lines[1]));
        // The log names the cause only, never the database path.
        QVERIFY(!lines.join(u'\n').contains(QStringLiteral("missing.iou")));
    }
};

// The test process itself needs no display; only the programs it launches are run without one.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
