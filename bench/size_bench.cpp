/*
 * Sets up a throwaway database for one benchmark, fills its case table with generated rows, and
 * times repeated runs of a measured step. openSizeBench reads the options and makes either a fresh
 * schema on a PostgreSQL server or a fresh encrypted file, then creates the program's tables in
 * it. The returned SizeBench owns the connection; on the file engine its destructor also deletes
 * the file. A bench then calls addCaseRows to fill the archive and timeMedian around each query it
 * measures.
 */
#include "size_bench.h"

#include "schema/program_schema.h"
#include "schema/schema.h"
#include "store/pg_connection.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>

namespace rs::bench {

SizeBench::~SizeBench() {
    // The connection is dropped first, so the file is no longer open through it when it is
    // removed.
    db.reset();
    if (!file.isEmpty())
        QFile::remove(file);
}

SizeBench openSizeBench(const QCoreApplication& app, const QString& name, const QString& description) {
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addOptions({{"cases", "archive size (default 100000)", "N", "100000"},
                       {"runs", "runs of each measurement (default 5)", "R", "5"},
                       {"dir", "folder of the archive file, removed afterwards (default: the temporary folder)", "DIR",
                        QDir::tempPath()},
                       {"server", "settings file of a PostgreSQL server (measures there)", "SETTINGS"}});
    parser.process(app);
    SizeBench b;
    // A non-numeric --cases reads as 0, and addCaseRows then writes nothing.
    b.cases = parser.value("cases").toLongLong();
    // A zero, negative or non-numeric --runs (toInt gives 0) still means one run, so timeMedian
    // never takes the median of nothing.
    b.runs = std::max(1, parser.value("runs").toInt());
    if (parser.isSet("server")) {
        store::PgSettings server = store::StoreSettings::serverOf(parser.value("server"));
        {
            // The admin connection lives only in this block and uses the settings file's own
            // schema, since server.schema is set after it connects; it is closed before the
            // bench's connection opens.
            store::PgConnection admin(server);
            // For example, name "stats" with 100000 cases gives the schema bench_stats_100000;
            // dropping it first makes every run start empty.
            server.schema = QStringLiteral("bench_%1_%2").arg(name).arg(b.cases);
            admin.execute(QStringLiteral("drop schema if exists %1 cascade").arg(server.schema));
            admin.execute(QStringLiteral("create schema %1").arg(server.schema));
        }
        b.db = std::make_unique<store::PgConnection>(server);
        b.engine = "postgresql";
    } else {
        b.file = QDir(parser.value("dir")).filePath(QStringLiteral("bench-%1-%2.iou").arg(name).arg(b.cases));
        // A file left by an earlier run is removed so the archive starts empty.
        QFile::remove(b.file);
        b.db = std::make_unique<store::SqlCipherConnection>(b.file, store::StoreSettings::defaultPassword(),
                                                            store::OpenOptions{true, false});
        b.engine = "sqlcipher";
    }
    store::createSchema(*b.db);
    return b;
}

void addCaseRows(store::DbConnection& db, qint64 count,
                 const std::function<QStringList(QRandomGenerator&, qint64)>& values) {
    // A fixed seed gives the same rows on every run and on both engines, so their timings compare
    // like with like.
    QRandomGenerator rng(20261213);
    const QStringList columns = store::schema::caseColumns();
    constexpr int PerStatement = 50;
    QStringList one;
    for (int c = 0; c < columns.size(); ++c)
        one << QStringLiteral("?");
    // One parenthesised group with one placeholder per case column, repeated once per row in each
    // insert.
    const QString row = u'(' + one.join(u',') + u')';
    for (qint64 done = 0; done < count;) {
        store::Transaction tx(db);
        // 200 statements of 50 rows make 10,000 rows a transaction. For example, 120 cases give
        // one transaction of statements with 50, 50 and 20 rows.
        for (int s = 0; s < 200 && done < count; ++s) {
            const int n = int(std::min<qint64>(PerStatement, count - done));
            QStringList rows;
            store::Params params;
            for (int k = 0; k < n; ++k) {
                rows << row;
                // values must give exactly one string per case column in column order, or the
                // placeholders and parameters no longer line up; its index is the case's position
                // across the whole fill, not within the statement.
                for (const QString& v : values(rng, done + k))
                    params.push_back(v);
            }
            db.execute(QStringLiteral("insert into X光病例 (%1) values %2").arg(columns.join(u','), rows.join(u',')),
                       params);
            done += n;
        }
        tx.commit();
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count this takes the upper of the two middle values: of four sorted times, the
    // one at index 2.
    return v.empty() ? 0 : v[v.size() / 2];
}

double timeMedian(int runs, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        body();
        // Nanoseconds divided by 1e6 give milliseconds as a fraction, so runs shorter than a
        // millisecond still register.
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace rs::bench
