// Kills the program with SIGKILL while a report is being typed into the main window, after its draft has been
// saved, then starts the program again on the same file and answers 是: every field must come back as the last
// saved draft held it (or as a later one, saved in the moment before the kill and not yet seen by the child), the
// modality option included, and the report must count as unstored.
//
// RS_DRAFT_KILLS sets the number of kills (default 3), each on a file of its own.

#include "reliability_support.h"
#include "workspace/main_window_names.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>

using namespace rs;
using namespace rs::testing;
using namespace rs::names::main_window;

class TestDraftCrash : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void theDraftOutlivesAKill() {
        const int kills = envInt("RS_DRAFT_KILLS", 3);
        const QProcessEnvironment env = childEnvironment(emptySettingsFile());
        int keystrokesLost = 0;
        QElapsedTimer clock;
        clock.start();
        for (int kill = 0; kill < kills; ++kill) {
            const QString database = m_dir.filePath(QStringLiteral("draft-%1.iou").arg(kill));
            createCaseDatabase(database);
            QProcess child;
            child.setProcessEnvironment(env);
            child.start(QStringLiteral(DRAFT_WRITER), {database});
            QVERIFY(child.waitForStarted(30000));
            // The first draft, and then one or two more while the child types on.
            const int drafts = 2 + kill % 2;
            QByteArray output;
            while (output.count("DRAFTED ") < drafts && !output.contains("FAILED") &&
                   child.state() == QProcess::Running)
                if (child.waitForReadyRead(30000))
                    output += child.readAllStandardOutput();
            QVERIFY2(output.count("DRAFTED ") >= drafts, output.constData());
            // The kill comes at another moment of the draft's interval each time, while the child types on.
            QElapsedTimer typing;
            typing.start();
            const int delayMs = (kill * 700) % 1900;
            while (typing.elapsed() < delayMs && child.state() == QProcess::Running)
                if (child.waitForReadyRead(int(std::max<qint64>(1, delayMs - typing.elapsed()))))
                    output += child.readAllStandardOutput();
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(30000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            output += child.readAllStandardOutput();

            QByteArray lastDrafted;
            QList<QByteArray> typedSince; // typed after the last draft the child saw
            for (const QByteArray& line : output.split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.value(0) == "DRAFTED") {
                    lastDrafted = words.value(1);
                    typedSince.clear();
                } else if (words.value(0) == "TYPED") {
                    typedSince << words.value(1);
                }
                QVERIFY2(words.value(0) != "FAILED", line.constData());
            }

            // The next start of the program, on the same file.
            store::StoreSettings settings;
            settings.databasePath = database;
            settings.password = defaultPassword();
            settings.backupKeep = 0;
            store::configureDatabase(settings);
            resetAppState();
            MessageBox::reset();
            MessageBox::setAutomatic(true);
            setTodayProvider([] { return FixedToday; });
            std::optional<int> ended;
            nav::setEndProgramHandler([&](int status) { ended = status; });
            MessageBox::setNextAnswers({MessageBox::Yes});
            app::registerWindows();
            workspace::MainWindow* w = workspace::startProgram();
            QVERIFY2(w, qPrintable(workspace::startupError()));
            QTRY_COMPARE(MessageBox::shownTexts().size(), 1);
            QVERIFY2(
                MessageBox::shownTexts().first().startsWith(QStringLiteral("恢复上次未存储的报告？\n\n姓名：张三")),
                qPrintable(MessageBox::shownTexts().first()));
            const QByteArray restored = draftDigest(w->report(), appState().CurrentTemplateTable);
            const qsizetype later = typedSince.indexOf(restored);
            QVERIFY2(restored == lastDrafted || later >= 0, "the restored report is no draft the program saved");
            keystrokesLost += int(typedSince.size() - (later >= 0 ? later + 1 : 0));
            QCOMPARE(appState().CurrentTemplateTable, QStringLiteral("CT模板"));
            QCOMPARE(textOf(w, ModalityLabel), QStringLiteral("CT"));
            QCOMPARE(textOf(w, PatientNameField), QStringLiteral("张三"));
            QVERIFY(textOf(w, FindingsText).size() > 50); // typed on after the sample's 50 characters
            QVERIFY(w->hasUnstoredChanges());
            QVERIFY(!ended);
            closeWindows();
            store::closeDatabase();
            setTodayProvider({});
            nav::setEndProgramHandler({});
        }
        qInfo("kills %d, keystrokes typed after the last saved draft (lost) %d in all, %.1f s", kills, keystrokesLost,
              clock.elapsed() / 1000.0);
    }
};

QTEST_MAIN(TestDraftCrash)
#include "tst_draft_crash.moc"
