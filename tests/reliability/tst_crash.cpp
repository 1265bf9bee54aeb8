// Kills the program with SIGKILL at random moments while it stores, modifies and deletes cases, then opens the file
// each time: it must pass the integrity check, and every case the program acknowledged ("存储完毕！") before the kill
// must be there, byte for byte, as last acknowledged (a deleted one gone). Every row must be one the program meant
// to write (no torn rows), and the engine-kept case count must match the table. The audit trail must verify, and
// hold exactly the changes that happened: one store event per case, the last event of each case holding it as it is
// (or its delete, when it is gone).
//
// RS_CRASH_KILLS sets the number of kills (default 200), RS_CRASH_SEED the random seed (default: new each run,
// printed so that a failure can be repeated).

#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "reliability_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

using namespace rs;
using namespace rs::testing;

namespace {

struct Segment {
    QString database;
    QMap<qint64, QByteArray> acknowledged; // id -> digest, as last acknowledged
    QMap<qint64, QByteArray> modifyUnsaid; // id -> digest of a modify begun and not acknowledged
    QSet<qint64> deleteUnsaid;             // deletes begun and not acknowledged: the case may be there or not
    QSet<qint64> deleted;                  // deletes acknowledged
    QSet<QByteArray> intended;             // digests of every store and modify attempted
    qint64 nextIndex = 0;
};

struct Figures {
    int kills = 0;
    int killsDuringStartUp = 0;
    int killsAtWrite = 0;  // the program killed itself just before a random file write, sync or deletion
    int killsMidWrite = 0; // a journal was left behind: the kill landed inside a transaction
    int recoveredByProgram = 0;
    qint64 acknowledged = 0;
    qint64 modifiesAcknowledged = 0;
    qint64 deletesAcknowledged = 0;
    qint64 casesVerified = 0;
    int lost = 0;
    int corrupted = 0;
    int integrityFailures = 0;
    int unexpectedRows = 0;
    int countMismatches = 0;
    int refusedStores = 0;
    int brokenTrails = 0;      // the audit trail's chain did not verify
    int unrecordedChanges = 0; // a stored case without exactly one store event that holds it
    int phantomEvents = 0;     // a store event of a case that is not there
};

} // namespace

class TestCrash : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Checks the database at path (recovering a hot journal as the program would) against what was said.
    void verify(const QString& path, Segment& segment, Figures& figures) {
        const QString integrity = integrityOf(path);
        if (integrity != QLatin1String("ok")) {
            ++figures.integrityFailures;
            qWarning("integrity check failed after kill %d: %s", figures.kills, qPrintable(integrity));
            return;
        }
        auto db = openPlain(path);
        const QMap<qint64, QStringList> rows = allCases(*db);
        for (auto it = segment.acknowledged.cbegin(); it != segment.acknowledged.cend(); ++it) {
            ++figures.casesVerified;
            const auto row = rows.constFind(it.key());
            if (row == rows.cend()) {
                if (!segment.deleteUnsaid.contains(it.key())) {
                    ++figures.lost;
                    qWarning("acknowledged case %lld is gone after kill %d", it.key(), figures.kills);
                }
            } else if (rowDigest(*row) != it.value() && rowDigest(*row) != segment.modifyUnsaid.value(it.key())) {
                ++figures.corrupted;
                qWarning("acknowledged case %lld differs after kill %d", it.key(), figures.kills);
            }
        }
        for (const qint64 id : segment.deleted)
            if (rows.contains(id)) {
                ++figures.unexpectedRows;
                qWarning("case %lld, whose delete was acknowledged, is there after kill %d", id, figures.kills);
            }
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            if (!segment.intended.contains(rowDigest(*it))) {
                ++figures.unexpectedRows;
                qWarning("case %lld holds nothing the program meant to write", it.key());
            }
        if (db->scalar(QStringLiteral("select 数量 from 病例统计 where id=1")) != rows.size()) {
            ++figures.countMismatches;
            qWarning("the case count differs from the table after kill %d", figures.kills);
        }
        // The trail: intact; for each case one store event, and its last event holding the case as it is there, or
        // its delete when it is not; no event of a change that did not happen.
        if (const store::ChainCheck chain = store::verifyAuditChain(*db); !chain.intact) {
            ++figures.brokenTrails;
            qWarning("the audit trail breaks after kill %d: %s", figures.kills, qPrintable(chain.problem));
        }
        struct Events {
            int stores = 0;
            QString lastAction;
            QByteArray lastDigest; // of the case as the last event left it
        };
        QMap<qint64, Events> events;
        store::AuditFilter ofCases;
        ofCases.table = store::schema::CaseTable;
        store::forEachAuditRow(*db, ofCases, [&](const store::AuditRow& event) {
            if (event.action == store::audit::Print)
                return;
            Events& e = events[event.recordId.value_or(0)];
            if (event.action == store::audit::Store)
                ++e.stores;
            e.lastAction = event.action;
            const std::optional<Report> report = event.after ? cases::caseFromJson(*event.after) : std::nullopt;
            e.lastDigest = report ? rowDigest(cases::caseColumnValues(*report)) : QByteArray();
        });
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            const Events e = events.value(it.key());
            if (e.stores != 1 || e.lastDigest != rowDigest(*it)) {
                ++figures.unrecordedChanges;
                qWarning("case %lld is not as its events left it after kill %d (%d store events, last %s)", it.key(),
                         figures.kills, e.stores, qPrintable(e.lastAction));
            }
        }
        for (auto it = events.cbegin(); it != events.cend(); ++it)
            if (!rows.contains(it.key()) && it->lastAction != store::audit::Delete) {
                ++figures.phantomEvents;
                qWarning("case %lld is not there, but its last event is a %s, after kill %d", it.key(),
                         qPrintable(it->lastAction), figures.kills);
            }
    }

private slots:
    void acknowledgedCasesSurviveKills() {
        const int kills = envInt("RS_CRASH_KILLS", 200);
        const quint64 seed = qEnvironmentVariableIsSet("RS_CRASH_SEED")
                                 ? qEnvironmentVariable("RS_CRASH_SEED").toULongLong()
                                 : QRandomGenerator::global()->generate();
        qInfo("RS_CRASH_SEED=%llu RS_CRASH_KILLS=%d", static_cast<unsigned long long>(seed), kills);
        QRandomGenerator rng{quint32(seed)};
        QProcessEnvironment env = childEnvironment(emptySettingsFile());
        env.insert(QStringLiteral("RS_WRITER_CHANGES"), QStringLiteral("1")); // modifies and deletes too

        Figures figures;
        Segment segment;
        QElapsedTimer clock;
        clock.start();
        qint64 startUpMs = 400; // refined as children start
        qint64 storeUs = 5000;
        for (int kill = 0; kill < kills; ++kill) {
            // A new file every 25 kills keeps the file, and the checks, small.
            if (kill % 25 == 0) {
                segment = Segment();
                segment.database = m_dir.filePath(QStringLiteral("crash-%1.iou").arg(kill));
                createCaseDatabase(segment.database);
            }
            const QString journal = segment.database + QStringLiteral("-journal");
            const bool hotJournalBefore = QFile::exists(journal);
            const QByteArray journalBefore = hotJournalBefore ? fileDigest(journal) : QByteArray();
            // Half the lives end by a kill from here at a random time; the other half by the program killing itself
            // just before a random one of its file writes, syncs or deletions (a store makes some forty).
            const bool atWrite = kill % 2 == 1;
            QProcess child;
            QProcessEnvironment childEnv = env;
            if (atWrite)
                childEnv.insert(QStringLiteral("RS_WRITER_DIE_AT"), QString::number(1 + rng.bounded(400)));
            child.setProcessEnvironment(childEnv);
            child.start(QStringLiteral(STORE_WRITER),
                        {segment.database, QString::number(seed), QString::number(segment.nextIndex)});
            QVERIFY(child.waitForStarted(30000));
            QElapsedTimer sinceStart;
            sinceStart.start();
            QByteArray output;
            // Of the kills from here, one in ten lands anywhere in start-up; the others come during the n-th store,
            // within one store cycle after its INTENT line.
            if (atWrite) {
                ++figures.killsAtWrite;
                QVERIFY(child.waitForFinished(120000));
            } else if (rng.bounded(10) == 0) {
                ++figures.killsDuringStartUp;
                QThread::msleep(rng.bounded(quint32(startUpMs)));
            } else {
                while (!output.contains("READY\n") && !output.contains("FAILED") && child.state() == QProcess::Running)
                    if (child.waitForReadyRead(30000))
                        output += child.readAllStandardOutput();
                QVERIFY2(output.contains("READY\n"), output.constData());
                startUpMs = std::max<qint64>(50, (startUpMs + sinceStart.elapsed()) / 2);
                const int n = 1 + int(rng.bounded(12));
                QElapsedTimer storing;
                storing.start();
                while (output.count("INTENT ") < n && child.state() == QProcess::Running)
                    if (child.waitForReadyRead(30000))
                        output += child.readAllStandardOutput();
                // The time of one store cycle as seen from here; the write comes first in it, the list after.
                storeUs = std::max<qint64>(100, (storeUs * 3 + storing.nsecsElapsed() / 1000 / std::max(1, n - 1)) / 4);
                QThread::usleep(rng.bounded(quint32(storeUs)));
            }
            if (child.state() == QProcess::Running) {
                ::kill(pid_t(child.processId()), SIGKILL);
                QVERIFY(child.waitForFinished(30000));
            }
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            output += child.readAllStandardOutput();
            ++figures.kills;
            if (hotJournalBefore && output.contains("READY\n"))
                ++figures.recoveredByProgram;

            for (const QByteArray& line : output.split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.value(0) == "INTENT" && words.size() == 3) {
                    segment.intended.insert(words[2]);
                    segment.nextIndex = std::max(segment.nextIndex, words[1].toLongLong() + 1);
                } else if (words.value(0) == "ACK" && words.size() == 4) {
                    segment.acknowledged.insert(words[2].toLongLong(), words[3]);
                    ++figures.acknowledged;
                } else if (words.value(0) == "INTENT_MOD" && words.size() == 3) {
                    segment.intended.insert(words[2]);
                    segment.modifyUnsaid.insert(words[1].toLongLong(), words[2]);
                } else if (words.value(0) == "ACK_MOD" && words.size() == 3) {
                    segment.acknowledged.insert(words[1].toLongLong(), words[2]);
                    segment.modifyUnsaid.remove(words[1].toLongLong());
                    ++figures.modifiesAcknowledged;
                } else if (words.value(0) == "INTENT_DEL" && words.size() == 2) {
                    segment.deleteUnsaid.insert(words[1].toLongLong());
                } else if (words.value(0) == "ACK_DEL" && words.size() == 2) {
                    segment.deleteUnsaid.remove(words[1].toLongLong());
                    segment.acknowledged.remove(words[1].toLongLong());
                    segment.deleted.insert(words[1].toLongLong());
                    ++figures.deletesAcknowledged;
                } else if (words.value(0) == "NACK" || words.value(0) == "FAILED") {
                    ++figures.refusedStores;
                    qWarning("the program refused: %s", line.constData());
                }
            }

            if (QFile::exists(journal) && QFileInfo(journal).size() > 0 && fileDigest(journal) != journalBefore)
                ++figures.killsMidWrite;
            // Half the time the check recovers a copy, leaving the hot journal to the next program start.
            if (rng.bounded(2) == 0) {
                const QString copy = m_dir.filePath(QStringLiteral("check.iou"));
                for (const QString& f : {copy, copy + QStringLiteral("-journal")})
                    QFile::remove(f);
                QVERIFY(QFile::copy(segment.database, copy));
                if (QFile::exists(journal))
                    QVERIFY(QFile::copy(journal, copy + QStringLiteral("-journal")));
                verify(copy, segment, figures);
            } else {
                verify(segment.database, segment, figures);
            }
        }
        qInfo("kills %d (%d at a random file operation, %d in start-up, %d left a journal behind, recovered by the "
              "next program start %d), stores acknowledged %lld, modifies %lld, deletes %lld, acknowledged cases "
              "verified "
              "%lld, lost %d, "
              "corrupted %d, integrity failures %d, unexpected rows %d, count mismatches %d, refused stores %d, %.1f s",
              figures.kills, figures.killsAtWrite, figures.killsDuringStartUp, figures.killsMidWrite,
              figures.recoveredByProgram, figures.acknowledged, figures.modifiesAcknowledged,
              figures.deletesAcknowledged, figures.casesVerified, figures.lost, figures.corrupted,
              figures.integrityFailures, figures.unexpectedRows, figures.countMismatches, figures.refusedStores,
              clock.elapsed() / 1000.0);
        QCOMPARE(figures.integrityFailures, 0);
        QCOMPARE(figures.brokenTrails, 0);
        QCOMPARE(figures.unrecordedChanges, 0);
        QCOMPARE(figures.phantomEvents, 0);
        QCOMPARE(figures.lost, 0);
        QCOMPARE(figures.corrupted, 0);
        QCOMPARE(figures.unexpectedRows, 0);
        QCOMPARE(figures.countMismatches, 0);
        QCOMPARE(figures.refusedStores, 0);
        // The test means something only if kills land inside writes and cases get acknowledged.
        QVERIFY2(figures.acknowledged >= kills, "too few cases were stored between kills");
        QVERIFY2(figures.killsMidWrite * 4 >= kills, "too few kills landed inside a write");
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
