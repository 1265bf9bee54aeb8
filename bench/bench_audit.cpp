// Measures the audit trail as the archive grows: a store with the trail against the same store without it, a
// case's history, the chain's check, and what the trail adds per stored case.
//
//   reportstation-bench-audit [--sizes 10000,100000] [--runs N] [--cache DIR] [--server SETTINGS]
//
// Each archive gets three events per case (its store and two modifies, each with the full row), made once. The
// figures are medians: of max(N, 300) stores a side, taken in turn, and of max(N, 101) histories of random cases.
#include "archive.h"
#include "audit/audit_log.h"
#include "cases/case_records.h"
#include "schema/schema.h"
#include "schema/upgrade.h"
#include "search/search_tables.h"
#include "store/pg_connection.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

using namespace rs;
using namespace rs::store;

namespace {

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

template <typename F> double medianMs(int runs, F f) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(std::move(times));
}

// Three events per case, chained, written in large transactions: the trail an archive of that size would have.
void fillTrail(DbConnection& db, qint64 cases) {
    if (db.scalar(QStringLiteral("select count(*) from 审计日志")) >= 3 * cases) {
        syncAuditHead(db);
        return;
    }
    db.execute(QStringLiteral("delete from 审计日志"));
    QString previous = AuditGenesisHash;
    qint64 id = 0;
    const QStringList columns = QStringList{QStringLiteral("id")} + schema::auditColumns();
    constexpr qint64 Page = 5000;
    for (qint64 after = 0;;) {
        std::vector<RowImage> rows;
        {
            DbRecordset rs(db);
            rs.open(QStringLiteral("select * from X光病例 where id > ? order by id limit %1").arg(Page), {after});
            for (; !rs.eof(); rs.moveNext())
                rows.push_back(rs.image(schema::CaseTable));
        }
        if (rows.empty())
            break;
        Transaction tx(db);
        for (const RowImage& row : rows) {
            const QString json = rowJson(row);
            for (int event = 0; event < 3; ++event) {
                AuditRow a;
                a.id = ++id;
                a.time = QStringLiteral("2026-01-01T00:00:00.000Z");
                a.utcOffset = QStringLiteral("+08:00");
                a.workstation = QStringLiteral("bench");
                a.systemUser = QStringLiteral("bench");
                a.action = event == 0 ? audit::Store : audit::Modify;
                a.table = schema::CaseTable;
                a.recordId = row.id;
                if (event > 0)
                    a.before = json;
                a.after = json;
                a.previousHash = previous;
                a.hash = auditHash(a);
                previous = a.hash;
                db.insert(schema::AuditTable, columns,
                          {a.id, a.time, a.utcOffset, a.workstation, a.systemUser, a.programUser, a.action, a.table,
                           QString::number(*a.recordId), a.before ? Param(*a.before) : Param(), *a.after, a.reason,
                           a.previousHash, a.hash});
            }
        }
        tx.commit();
        after = rows.back().id;
    }
    if (auto* pg = dynamic_cast<PgConnection*>(&db))
        pg->setLastId(schema::AuditTable, id);
    syncAuditHead(db);
}

Report testReport(int i) {
    Report r;
    r.name = QStringLiteral("测试病人%1").arg(i);
    r.bodyPart = QStringLiteral("胸部");
    r.templateName = QStringLiteral("胸部正位片");
    r.findings =
        QStringLiteral("胸廓对称，气管居中。双肺纹理清晰，走行自然，双肺野内未见明显实质性病变。双肺门不大，结构清晰。"
                       "心影大小、形态未见异常。双侧膈面光整，肋膈角锐利。");
    r.diagnosis = QStringLiteral("心、肺、膈未见明显异常。");
    r.modality = QStringLiteral("X光");
    return cases::withCasePlaceholders(r, QStringLiteral("2026-12-13"));
}

// The size of the database (file) or of the two tables a store writes (server), in bytes.
qint64 storedBytes(DbConnection& db, const QString& file) {
    if (db.engine() == Engine::PostgreSql)
        return db.scalar(
            QStringLiteral("select pg_total_relation_size('X光病例') + pg_total_relation_size('审计日志')"));
    (void)file;
    return db.scalar(QStringLiteral("PRAGMA page_count")) * db.scalar(QStringLiteral("PRAGMA page_size"));
}

struct Figures {
    double storeWith = 0, storeWithout = 0, wholeStoreWith = 0, wholeStoreWithout = 0, history = 0, freshHistory = 0,
           verifySeconds = 0;
    // On a server: the same stores with the trail's triggers off and a bare insert of the same audit row in the
    // store's transaction instead (the least any trail written in the transaction costs).
    double storeFloor = 0, wholeStoreFloor = 0;
    qint64 auditRows = 0;
    double bytesPerCaseWith = 0, bytesPerCaseWithout = 0;
};

using Opener = std::function<std::unique_ptr<DbConnection>()>;

// How a store is measured: with the trail as the program writes it, without any trail, or (on a server) with the
// triggers off and a bare insert of the row the trail would hold.
enum class Trail { On, Off, Floor };

void setTrail(DbConnection& db, Trail trail) {
    setAuditEnabled(trail == Trail::On);
    setRowAuditTriggers(db, trail == Trail::On);
}

// A store with a bare insert of its audit row after it, in its transaction: the row the trigger would write, with
// an id far above the trail's and no hash to compute. Answers the case's id; the row is removed (untimed) later.
qint64 storeWithBareRow(DbConnection& db, const Report& report, qint64 rowId) {
    static const QStringList columns = QStringList{QStringLiteral("id")} + schema::auditColumns();
    static const QString hash(64, u'a');
    Transaction tx(db);
    const qint64 id = cases::insertCase(db, rs::WriteContext::atThisWorkstation(), report);
    Params values;
    for (const QString& value : cases::caseColumnValues(report))
        values.push_back(value);
    const QString json = rowJson(rowImage(schema::CaseTable, id, schema::caseColumns(), values));
    db.insert(schema::AuditTable, columns,
              {rowId, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), QStringLiteral("+08:00"),
               QStringLiteral("bench"), QStringLiteral("bench"), QString(), audit::Store, schema::CaseTable,
               QString::number(id), Param(), json, QString(), hash, hash});
    tx.commit();
    return id;
}

Figures measure(DbConnection& db, const Opener& open, const QString& file, qint64 cases, int runs) {
    Figures f;
    fillTrail(db, cases);
    f.auditRows = db.scalar(QStringLiteral("select count(*) from 审计日志"));
    const qint64 lastCase = db.scalar(QStringLiteral("select max(id) from X光病例"));
    const qint64 lastEvent = db.scalar(QStringLiteral("select max(id) from 审计日志"));
    int n = 0;
    // Stores with and without the trail in turn, so that whatever drifts during the run (a checkpoint, the caches,
    // the machine's other work) falls on all sides alike: the store alone (without the search tables) and the
    // program's whole store (with them). On a server the triggers are switched in blocks (a switch changes the
    // tables, and the first store after it plans its statements anew, untimed).
    const bool server = db.engine() == Engine::PostgreSql;
    const std::vector<Trail> trails =
        server ? std::vector<Trail>{Trail::On, Trail::Floor, Trail::Off} : std::vector<Trail>{Trail::On, Trail::Off};
    const int block = server ? 10 : 1;
    const int stores = std::max(runs, 300);
    std::map<std::pair<bool, Trail>, std::vector<double>> times;
    std::vector<qint64> indexed;
    qint64 bareRow = 1'000'000'000'000;
    for (int i = 0; i < stores / block; ++i)
        for (const bool whole : {i % 2 == 0, i % 2 != 0})
            for (size_t k = 0; k < trails.size(); ++k) {
                const Trail trail = trails[(k + size_t(i)) % trails.size()];
                setSearchIndexEnabled(whole);
                setTrail(db, trail);
                for (int b = server ? -1 : 0; b < block; ++b) {
                    QElapsedTimer t;
                    t.start();
                    const qint64 id =
                        trail == Trail::Floor
                            ? storeWithBareRow(db, testReport(++n), ++bareRow)
                            : cases::insertCase(db, rs::WriteContext::atThisWorkstation(), testReport(++n));
                    const double ms = t.nsecsElapsed() / 1e6;
                    if (b >= 0)
                        times[{whole, trail}].push_back(ms);
                    if (whole)
                        indexed.push_back(id);
                    if (trail == Trail::Floor)
                        db.execute(QStringLiteral("delete from 审计日志 where id = ?"), {bareRow});
                }
            }
    setTrail(db, Trail::On);
    f.storeWith = median(times[{false, Trail::On}]);
    f.storeWithout = median(times[{false, Trail::Off}]);
    f.wholeStoreWith = median(times[{true, Trail::On}]);
    f.wholeStoreWithout = median(times[{true, Trail::Off}]);
    if (server) {
        f.storeFloor = median(times[{false, Trail::Floor}]);
        f.wholeStoreFloor = median(times[{true, Trail::Floor}]);
    }
    // The cases the search tables hold go as the program deletes them; the others, below, at once.
    for (const qint64 id : indexed)
        cases::deleteCaseRow(db, rs::WriteContext::atThisWorkstation(), id);
    setSearchIndexEnabled(false);
    // What a stored case adds, with and without its event.
    constexpr int Growth = 200;
    for (const bool trail : {false, true}) {
        const qint64 before = storedBytes(db, file);
        setTrail(db, trail ? Trail::On : Trail::Off);
        for (int i = 0; i < Growth; ++i)
            cases::insertCase(db, rs::WriteContext::atThisWorkstation(), testReport(++n));
        setTrail(db, Trail::On);
        (trail ? f.bytesPerCaseWith : f.bytesPerCaseWithout) = double(storedBytes(db, file) - before) / Growth;
    }
    setRowAuditTriggers(db, false);
    db.execute(QStringLiteral("delete from X光病例 where id > ?"), {lastCase});
    db.execute(QStringLiteral("delete from 审计日志 where id > ?"), {lastEvent});
    setRowAuditTriggers(db, true);
    syncAuditHead(db);

    QRandomGenerator rng(7);
    f.history = medianMs(std::max(runs, 101), [&] {
        const qint64 id = 1 + qint64(rng.bounded(quint32(std::max<qint64>(lastCase, 1))));
        cases::caseHistory(db, id);
    });
    // The same on a connection opened just before (not timed): nothing of the archive is in the engine's own
    // cache at either size, as for a case nobody has looked at since the program started.
    std::vector<double> fresh;
    for (int r = 0; r < std::max(runs, 101); ++r) {
        const qint64 id = 1 + qint64(rng.bounded(quint32(std::max<qint64>(lastCase, 1))));
        std::unique_ptr<DbConnection> other = open();
        QElapsedTimer t;
        t.start();
        cases::caseHistory(*other, id);
        fresh.push_back(t.nsecsElapsed() / 1e6);
    }
    f.freshHistory = median(std::move(fresh));
    QElapsedTimer t;
    t.start();
    const ChainCheck check = verifyAuditChain(db);
    f.verifySeconds = t.nsecsElapsed() / 1e9;
    if (!check.intact)
        std::fprintf(stderr, "the generated trail does not verify: %s\n", qPrintable(check.problem));
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::printf("Usage: reportstation-bench-audit [options]\n"
                    "Measures the audit trail: a store with the trail against one without it (taken in turn), the\n"
                    "program's whole store beside them, and a case's history, at each archive size.\n\n"
                    "Options:\n"
                    "  -h, --help          Shows these options.\n"
                    "  --sizes N,N,...     The archive sizes (default 10000,100000,1000000).\n"
                    "  --runs N            Runs of each measurement (default 9; at least 300 stores and 101\n"
                    "                      histories are measured).\n"
                    "  --cache DIR         Where the archive files are kept (default ~/.cache/reportstation-bench).\n"
                    "  --server SETTINGS   Measures on the PostgreSQL server of this settings file instead.\n");
        return 0;
    }
    // The trail's figures: the stores measured here leave the search tables out (scripts/bench-search measures
    // those), on both sides of the ratio, but for the program's whole store measured beside them.
    setSearchIndexEnabled(false);
    int runs = 9;
    QString cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/reportstation-bench");
    QString serverSettings;
    std::vector<qint64> sizes{10000, 100000, 1000000};
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        if (args[i] == QLatin1String("--cache"))
            cache = args[i + 1];
        if (args[i] == QLatin1String("--server"))
            serverSettings = args[i + 1];
        if (args[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& s : args[i + 1].split(u','))
                sizes.push_back(s.toLongLong());
        }
    }
    QDir().mkpath(cache);
    const bool onServer = !serverSettings.isEmpty();
    std::printf("## Audit trail on %s (milliseconds; medians of %d stores a side, in turn, and of %d histories)\n\n",
                onServer ? "PostgreSQL" : "the encrypted file", std::max(runs, 300), std::max(runs, 101));
    std::printf(
        "| cases | audit rows | store with trail | store without | ratio | whole store with trail | without | ratio "
        "| history | history, new connection | verify rows/s | bytes per case with trail | without |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::pair<qint64, Figures>> all;
    for (const qint64 n : sizes) {
        QString error;
        std::unique_ptr<DbConnection> db;
        Opener open;
        QString file;
        if (onServer) {
            PgSettings pg = StoreSettings::serverOf(serverSettings);
            pg.schema = QStringLiteral("bench_audit_%1").arg(n);
            if (!bench::ensureServerArchive(pg, n, &error)) {
                std::fprintf(stderr, "cannot make the archive of %lld cases: %s\n", n, qPrintable(error));
                return 1;
            }
            db = std::make_unique<PgConnection>(pg);
            open = [pg] { return std::unique_ptr<DbConnection>(std::make_unique<PgConnection>(pg)); };
        } else {
            file = QStringLiteral("%1/audit-archive-%2.iou").arg(cache).arg(n);
            if (!bench::ensureArchive(file, StoreSettings::defaultPassword(), n, &error)) {
                std::fprintf(stderr, "cannot make the archive of %lld cases: %s\n", n, qPrintable(error));
                return 1;
            }
            db = std::make_unique<SqlCipherConnection>(file, StoreSettings::defaultPassword());
            open = [file] {
                return std::unique_ptr<DbConnection>(
                    std::make_unique<SqlCipherConnection>(file, StoreSettings::defaultPassword()));
            };
        }
        ensureCurrentSchema(*db);
        const Figures f = measure(*db, open, file, n, runs);
        all.emplace_back(n, f);
        std::printf("| %lld | %lld | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f | %.0f |\n", n,
                    f.auditRows, f.storeWith, f.storeWithout, f.storeWith / f.storeWithout, f.wholeStoreWith,
                    f.wholeStoreWithout, f.wholeStoreWith / f.wholeStoreWithout, f.history, f.freshHistory,
                    f.auditRows / f.verifySeconds, f.bytesPerCaseWith, f.bytesPerCaseWithout);
        if (onServer)
            std::printf("\nAgainst the floor at %lld (triggers off, a bare insert of the same audit row in the store's "
                        "transaction): store alone %.2f with the trail, %.2f floor, ratio %.2f (limit 1.10, %s); "
                        "whole store %.2f with the trail, %.2f floor, ratio %.2f (limit 1.10, %s).\n\n",
                        n, f.storeWith, f.storeFloor, f.storeWith / f.storeFloor,
                        f.storeWith / f.storeFloor <= 1.10 ? "PASS" : "FAIL", f.wholeStoreWith, f.wholeStoreFloor,
                        f.wholeStoreWith / f.wholeStoreFloor,
                        f.wholeStoreWith / f.wholeStoreFloor <= 1.10 ? "PASS" : "FAIL");
        std::fflush(stdout);
    }
    if (all.size() >= 2) {
        const Figures& small = all.front().second;
        const Figures& large = all.back().second;
        std::printf("\n| goal | ratio | limit | verdict |\n|---|---|---|---|\n");
        const double store = large.storeWith / large.storeWithout;
        const double history = large.history / small.history;
        std::printf("| store with trail / without at %lld (the store alone) | %.2f | 1.25 | %s |\n", all.back().first,
                    store, store <= 1.25 ? "PASS" : "FAIL");
        const double whole = large.wholeStoreWith / large.wholeStoreWithout;
        std::printf("| store with trail / without at %lld (the program's whole store) | %.2f | 1.25 | %s |\n",
                    all.back().first, whole, whole <= 1.25 ? "PASS" : "FAIL");
        std::printf("| history at %lld / at %lld | %.2f | 1.25 | %s |\n", all.back().first, all.front().first, history,
                    history <= 1.25 ? "PASS" : "FAIL");
        const double fresh = large.freshHistory / small.freshHistory;
        std::printf("| history on a new connection at %lld / at %lld | %.2f | 1.25 | %s |\n", all.back().first,
                    all.front().first, fresh, fresh <= 1.25 ? "PASS" : "FAIL");
    }
    return 0;
}
