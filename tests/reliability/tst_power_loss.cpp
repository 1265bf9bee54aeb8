// Power cuts while the program stores cases, simulated under the engine: the power goes at a random write,
// sync or deletion, and the disk keeps or loses at random each write and deletion made since its last sync.
// Every case the program acknowledged ("存储完毕！") must be there afterwards, byte for byte, and the file must
// pass the integrity check. A control run with synchronous=FULL shows what the folder sync of EXTRA is for: the
// journal's deletion, which commits a transaction, can be undone by a power cut, and the case with it.
//
// RS_POWER_CUTS sets the number of cuts (default 200), RS_POWER_SEED the random seed.

#include "fault_vfs.h"
#include "reliability_support.h"
#include "workspace/main_window_names.h"

#include <QPointer>
#include <QTemporaryDir>

using namespace rs;
using namespace rs::testing;
using namespace rs::names::main_window;

class TestPowerLoss : public QObject {
    Q_OBJECT

    // Stores the report on screen; answers the stored row when the program acknowledged it.
    static std::optional<QStringList> store(workspace::MainWindow* w) {
        MessageBox::shownTexts().clear();
        pressAnswered(w, StoreCaseButton);
        if (!storeAcknowledged())
            return std::nullopt;
        return cases::caseColumnValues(w->report());
    }

    // How many counted operations the login and three stores of middle-sized reports take on a copy of the pristine
    // file: the range the cuts fall in. What a store writes (the case, its audit row, its search index) grows with
    // the program; the cuts follow it.
    static int operationsOfThreeStores(Fixture& f, const QString& pristine) {
        store::StoreSettings settings = f.settings();
        settings.databasePath = f.path(QStringLiteral("measure.iou"));
        QFile::remove(settings.databasePath);
        if (!QFile::copy(pristine, settings.databasePath))
            return 0;
        store::configureDatabase(settings);
        FaultVfs::startRecording();
        app::registerWindows();
        QPointer<workspace::MainWindow> w = workspace::startProgram();
        int stores = 0;
        for (int i = 0; w && i < 3; ++i) {
            fillReport(w, sampleReport(QStringLiteral("病人%1").arg(i), 1500));
            stores += store(w).has_value();
        }
        const int operations = stores == 3 ? int(FaultVfs::events().size()) : 0;
        closeWindows();
        store::closeDatabase();
        FaultVfs::reset();
        QFile::remove(settings.databasePath);
        return operations;
    }

private slots:
    void initTestCase() { FaultVfs::install(); }
    void cleanup() { FaultVfs::reset(); }

    void acknowledgedCasesSurvivePowerCuts() {
        const int cuts = envInt("RS_POWER_CUTS", 200);
        const quint32 seed = qEnvironmentVariableIsSet("RS_POWER_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("RS_POWER_SEED"))
                                 : QRandomGenerator::global()->generate();
        qInfo("RS_POWER_SEED=%u RS_POWER_CUTS=%d", seed, cuts);
        QRandomGenerator rng(seed);
        Fixture f;
        const QString pristine = f.path(QStringLiteral("pristine.iou"));
        createCaseDatabase(pristine);
        addCase(*openPlain(pristine), QStringLiteral("旧病例"), QStringLiteral("JBL"));

        const int span = operationsOfThreeStores(f, pristine);
        qInfo("the login and three stores take %d operations", span);
        QVERIFY(span > 0);

        int acknowledged = 0, verified = 0, lost = 0, corrupted = 0, broken = 0, changesLost = 0, unexpected = 0;
        for (int cut = 0; cut < cuts; ++cut) {
            store::StoreSettings settings = f.settings();
            settings.databasePath = f.path(QStringLiteral("cut-%1.iou").arg(cut));
            QFile::remove(settings.databasePath);
            QVERIFY(QFile::copy(pristine, settings.databasePath));
            store::configureDatabase(settings);
            const QMap<qint64, QStringList> earlier = allCases(*openPlain(settings.databasePath));
            app::registerWindows();
            QPointer<workspace::MainWindow> w = workspace::startProgram();
            QVERIFY(w);

            // The cut falls within the login and the first three stores: most runs see a store
            // acknowledged before the power goes.
            FaultVfs::cutPowerAt(1 + int(rng.bounded(span)));
            QMap<qint64, QStringList> stored;
            QSet<QByteArray> attempted;
            for (int i = 0; i < 6 && !FaultVfs::powerLost(); ++i) {
                ReportTexts report = sampleReport(QStringLiteral("病人%1").arg(i), 50 + int(rng.bounded(3000)));
                fillReport(w, report);
                attempted.insert(rowDigest(cases::caseColumnValues(w->report())));
                if (const auto row = store(w)) {
                    stored.insert(w->caseOnScreen(), *row);
                    ++acknowledged;
                }
            }
            closeWindows();
            store::closeDatabase();
            changesLost += FaultVfs::settleAfterPowerLoss(rng, 0.5);
            FaultVfs::reset();

            const QString integrity = integrityOf(settings.databasePath);
            if (integrity != QLatin1String("ok")) {
                ++broken;
                qWarning("cut %d: %s", cut, qPrintable(integrity));
                continue;
            }
            const QMap<qint64, QStringList> after = allCases(*openPlain(settings.databasePath));
            for (auto it = earlier.cbegin(); it != earlier.cend(); ++it)
                if (after.value(it.key()) != it.value())
                    ++corrupted;
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
                ++verified;
                if (!after.contains(it.key())) {
                    ++lost;
                    qWarning("cut %d: acknowledged case %lld is gone", cut, it.key());
                } else if (after.value(it.key()) != it.value()) {
                    ++corrupted;
                    qWarning("cut %d: acknowledged case %lld differs", cut, it.key());
                }
            }
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                if (!earlier.contains(it.key()) && !attempted.contains(rowDigest(it.value())))
                    ++unexpected;
            QFile::remove(settings.databasePath);
        }
        qInfo("power cuts %d, cases acknowledged %d and verified %d, lost %d, corrupted %d, integrity failures %d, "
              "unexpected rows %d, unsynced changes the disk dropped %d",
              cuts, acknowledged, verified, lost, corrupted, broken, unexpected, changesLost);
        QCOMPARE(broken, 0);
        QCOMPARE(lost, 0);
        QCOMPARE(corrupted, 0);
        QCOMPARE(unexpected, 0);
        QVERIFY(acknowledged >= cuts / 2);
        QVERIFY(changesLost > 0);
    }

    // The control: a power cut right after the acknowledgment, with the disk losing every unsynced change.
    void folderSyncKeepsTheCommit_data() {
        QTest::addColumn<QString>("synchronous");
        QTest::addColumn<bool>("survives");
        QTest::newRow("EXTRA (the program's)") << QStringLiteral("EXTRA") << true;
        QTest::newRow("FULL (control)") << QStringLiteral("FULL") << false;
    }
    void folderSyncKeepsTheCommit() {
        QFETCH(QString, synchronous);
        QFETCH(bool, survives);
        Fixture f;
        const QString database = f.settings().databasePath;
        createCaseDatabase(database);
        app::registerWindows();
        QPointer<workspace::MainWindow> w = workspace::startProgram();
        QVERIFY(w);
        store::OpenDatabase().execute(QStringLiteral("PRAGMA synchronous=%1").arg(synchronous));
        fillReport(w, sampleReport(QStringLiteral("断电病人")));
        FaultVfs::cutPowerAt(1000000); // records the unsynced changes; the power goes below
        const auto row = store(w);
        QVERIFY(row);
        const qint64 id = w->caseOnScreen();
        closeWindows();
        store::closeDatabase();
        QRandomGenerator rng(1);
        FaultVfs::settleAfterPowerLoss(rng, 1.0);
        FaultVfs::reset();
        QCOMPARE(integrityOf(database), QStringLiteral("ok"));
        QCOMPARE(caseRow(*openPlain(database), id) == *row, survives);
    }
};

QTEST_MAIN(TestPowerLoss)
#include "tst_power_loss.moc"
