// Measures the workstation as its archive grows: start-up, refresh, search, store, window switch, memory and the
// list's thumb drag at 0 to 1,000,000 cases, each goal as a ratio measured in the same run.
#include "app/windows.h"
#include "archive.h"
#include "cases/case_actions.h"
#include "codes/input_code.h"
#include "common/app_state.h"
#include "directories/directory_window_names.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/file_check.h"
#include "store/pg_connection.h"
#include "store/settings.h"
#include "store/sqlcipher_connection.h"
#include "users/password_digest.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/paged_list.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <libpq-fe.h>
#include <map>
#include <sqlite3.h>
#include <unistd.h>

using namespace rs;

namespace {

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Milliseconds of each of `runs` calls.
double timeMedian(int runs, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        body();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(times);
}

QWidget* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The visible main window, found by its class.
workspace::MainWindow* visibleMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<workspace::MainWindow*>(w); main && main->isVisible())
            return main;
    return nullptr;
}

void click(QWidget* window, const QString& name) {
    if (auto* w = window ? window->findChild<QWidget*>(name) : nullptr)
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The engine alone: a raw SQLCipher connection and prepared statements, what a skilled engineer would write.
class RawEngine {
public:
    RawEngine(const QString& path, const QString& password) {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        const QByteArray key = password.toUtf8();
        sqlite3_key(m_db, key.constData(), int(key.size()));
        run("select count(*) from sqlite_master"); // the key is derived at the first read, not timed
        run("PRAGMA cache_size=-32768");           // the pages the program's connections keep, 32 MB
    }
    ~RawEngine() { sqlite3_close_v2(m_db); }
    // Runs the statement to its end, reading every column as text; answers the rows read.
    long long run(const char* sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr);
        long long rows = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                sqlite3_column_text(s, c);
            ++rows;
        }
        sqlite3_finalize(s);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

// The engine alone on the server: a raw libpq connection, the same work the program asks of it.
class RawServer {
public:
    explicit RawServer(const store::PgSettings& s) {
        const QByteArray host = s.host.toUtf8(), port = s.port.toUtf8(), db = s.database.toUtf8(),
                         user = s.user.toUtf8(), password = s.password.toUtf8();
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char* values[] = {host.constData(),
                                port.constData(),
                                db.constData(),
                                user.constData(),
                                password.isEmpty() ? nullptr : password.constData(),
                                nullptr};
        m_conn = PQconnectdbParams(keys, values, 0);
        run(QStringLiteral("set search_path to %1").arg(s.schema).toUtf8().constData());
    }
    ~RawServer() { PQfinish(m_conn); }
    long long run(const char* sql) {
        PGresult* res = PQexec(m_conn, sql);
        const int rows = PQntuples(res);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < PQnfields(res); ++c)
                PQgetvalue(res, r, c);
        PQclear(res);
        return rows;
    }
    // The ids of a code search and the names of its first page, as the list shows them.
    long long search(const char* code) {
        PGresult* res = PQexec(m_conn, QStringLiteral("select id from X光病例 where 编码 ilike '%%1%' escape '\\' "
                                                      "order by id")
                                           .arg(QLatin1String(code))
                                           .toUtf8()
                                           .constData());
        const int rows = PQntuples(res);
        QStringList page;
        for (int r = 0; r < rows; ++r) {
            const char* id = PQgetvalue(res, r, 0);
            if (r < 28)
                page << QString::fromLatin1(id);
        }
        PQclear(res);
        if (!page.isEmpty())
            run(QStringLiteral("select id, 姓名 from X光病例 where id in (%1)")
                    .arg(page.join(u','))
                    .toUtf8()
                    .constData());
        return rows;
    }

private:
    PGconn* m_conn = nullptr;
};

// What a run measures: the encrypted file, or a schema on a PostgreSQL server.
struct Target {
    bool server = false;
    QString file;
    QString serverSettings; // the settings file that names the server
    store::PgSettings pg;
    QString name() const { return server ? pg.schema : file; }
    store::StoreSettings settings() const {
        store::StoreSettings s;
        s.databasePath = file;
        s.password = store::StoreSettings::defaultPassword();
        if (server) {
            s.engine = store::Engine::PostgreSql;
            s.server = pg;
        }
        return s;
    }
};

struct Figures {
    double startup = 0, rssKb = 0, refresh = 0, refreshFloor = 0, search = 0, searchFloor = 0, store = 0,
           windowSwitch = 0, drag = 0, dragFloor = 0;
    long long matches = 0;
};

// Child process: start the program on the archive and leave as soon as the main window is idle.
int startupChild(const Target& target, int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app::setUpApplication();
    store::configureDatabase(target.settings());
    app::registerWindows();
    if (!workspace::startProgram()) {
        std::fprintf(stderr, "%s\n", qPrintable(workspace::startupError()));
        return 1;
    }
    QTimer::singleShot(0, [] {
        // The peak of this program's own memory (VmHWM). getrusage's maxrss is not: a child started by fork and
        // exec keeps the larger of its own peak and the memory the bench itself held when it started the child.
        long peakKb = 0;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    peakKb = line.mid(6).trimmed().split(' ').value(0).toLong();
        std::printf("rss_kb=%ld\n", peakKb);
        std::fflush(stdout);
        _exit(0);
    });
    return app.exec();
}

void measureStartup(const QString& self, const Target& target, int runs, Figures& f) {
    std::vector<double> times, rss;
    const QStringList args =
        target.server ? QStringList{QStringLiteral("startup-server"), target.serverSettings, target.pg.schema}
                      : QStringList{QStringLiteral("startup"), target.file};
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(self, args);
        p.waitForFinished(600000);
        times.push_back(t.nsecsElapsed() / 1e6);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const int at = int(out.indexOf(QStringLiteral("rss_kb=")));
        if (p.exitCode() != 0 || at < 0)
            std::fprintf(stderr, "start-up failed: %s\n", p.readAllStandardError().constData());
        else
            rss.push_back(out.mid(at + 7).trimmed().toDouble());
    }
    f.startup = median(times);
    f.rssKb = median(rss);
}

void measureInProcess(const Target& target, int runs, Figures& f) {
    store::configureDatabase(target.settings());
    resetAppState();
    MessageBox::reset();
    MessageBox::setAutomatic(true);
    nav::setEndProgramHandler([](int) {});
    app::registerWindows();
    workspace::MainWindow* main = workspace::startProgram();
    if (!main) {
        std::fprintf(stderr, "%s\n", qPrintable(workspace::startupError()));
        return;
    }
    QApplication::processEvents();
    // The workspace is measured as it works once the start is over: a large file's quick check, which runs beside
    // the start for some seconds, has finished (B1 measures the start itself).
    while (store::wholeFileReadRunning()) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    std::unique_ptr<RawEngine> raw;
    std::unique_ptr<RawServer> rawServer;
    if (target.server)
        rawServer = std::make_unique<RawServer>(target.pg);
    else
        raw = std::make_unique<RawEngine>(target.file, store::StoreSettings::defaultPassword());
    auto floor = [&](const char* sql) { return raw ? raw->run(sql) : rawServer->run(sql); };

    // A refresh takes some tens of microseconds, below what one timed run measures well: each run times a batch.
    constexpr int RefreshBatch = 100;
    f.refresh = timeMedian(runs,
                           [&] {
                               for (int i = 0; i < RefreshBatch; ++i)
                                   click(main, names::main_window::RefreshButton);
                           }) /
                RefreshBatch;
    f.refreshFloor = timeMedian(runs,
                                [&] {
                                    for (int i = 0; i < RefreshBatch; ++i) {
                                        floor("select 数量 from 病例统计 where id=1");
                                        floor("select 姓名 from X光病例 order by id limit 28");
                                    }
                                }) /
                     RefreshBatch;

    f.search = timeMedian(runs, [&] { main->searchByCode(QStringLiteral("zs")); });
    f.matches = main->caseList()->count();
    f.searchFloor = timeMedian(runs, [&] {
        if (raw)
            raw->run("select id, 姓名 from X光病例 where 编码 like '%zs%'");
        else
            rawServer->search("zs");
    });

    // Thumb drag: one step moves the thumb 84 twips and redraws the 28 rows. Every size starts the drag with the
    // connection's pages released, so that the steps read the file alike at every size: a small archive would
    // otherwise lie wholly in the connection's 32 MB of pages after the searches above, and the growth measured
    // which archive fits the cache, not what a step costs.
    click(main, names::main_window::RefreshButton);
    if (!target.server)
        store::OpenDatabase().execute(QStringLiteral("PRAGMA shrink_memory"));
    auto* list = main->caseList();
    std::vector<double> steps;
    std::vector<long long> shown; // the first row of each step
    list->thumbPressed(list->thumbTop() + 50);
    double y = list->thumbTop() + 50;
    for (int i = 0; i < 100; ++i) {
        y += 84;
        QElapsedTimer t;
        t.start();
        list->thumbMoved(y);
        steps.push_back(t.nsecsElapsed() / 1e6);
        shown.push_back(list->firstVisible());
    }
    list->thumbReleased();
    f.drag = median(steps);
    // The engine alone reading the same pages: 28 rows by an id range (the archive's ids run without gaps).
    const qint64 firstId = store::OpenDatabase().scalar(QStringLiteral("select min(id) from X光病例"));
    std::vector<double> floorSteps;
    for (const long long first : shown) {
        const QByteArray sql = QStringLiteral("select id, 姓名 from X光病例 where id between %1 and %2")
                                   .arg(firstId + first)
                                   .arg(firstId + first + 27)
                                   .toUtf8();
        QElapsedTimer t;
        t.start();
        floor(sql.constData());
        floorSteps.push_back(t.nsecsElapsed() / 1e6);
    }
    f.dragFloor = median(floorSteps);

    // Store one case, with the list reload that follows; the cases stored here are removed afterwards.
    const qint64 before = store::OpenDatabase().scalar(QStringLiteral("select max(id) from X光病例"));
    f.store = timeMedian(runs, [&] {
        main->setText(Field::Name, QStringLiteral("测试病人"));
        main->setText(Field::BodyPart, QStringLiteral("胸部"));
        main->setText(Field::TemplateName, QStringLiteral("胸部正位片"));
        MessageBox::setNextAnswers({MessageBox::Yes, MessageBox::Ok});
        click(main, names::main_window::StoreCaseButton);
    });
    store::OpenDatabase().execute(QStringLiteral("delete from X光病例 where id > ?"), {before});

    // Leaving for the imaging physicians' window and coming back: the main window loads anew.
    f.windowSwitch = timeMedian(runs, [&] {
        click(visibleMainWindow(), names::main_window::PhysiciansButton);
        click(topLevel(names::directory_window::PhysiciansWindowName), names::directory_window::ExitButton);
    });
    if (!visibleMainWindow())
        f.windowSwitch = -1; // no directory window to switch to
    for (QWidget* w : QApplication::topLevelWidgets())
        w->deleteLater();
    QApplication::processEvents();
    store::closeDatabase();
}

// The archive as an upgrade from before the search tables leaves it: every case marked as not indexed yet (the
// program fills the index later, while idle; the bench measures the state before that).
void markIndexNotFilled(const Target& target) {
    std::unique_ptr<store::DbConnection> db;
    if (target.server)
        db = std::make_unique<store::PgConnection>(target.pg);
    else
        db = std::make_unique<store::SqlCipherConnection>(target.file, store::StoreSettings::defaultPassword());
    if (db->scalar(QStringLiteral("select count(*) from 病例概要")) == 0)
        db->execute(
            QStringLiteral("update 索引进度 set 已索引到 = 0, 目标 = (select coalesce(max(id), 0) from X光病例) "
                           "where id = 1"));
}

QString fmt(double ms) {
    return ms < 0 ? QStringLiteral("n/a") : QString::number(ms, 'f', ms < 10 ? 2 : 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && QByteArray(argv[1]) == "startup") {
        Target target;
        target.file = QString::fromLocal8Bit(argv[2]);
        return startupChild(target, argc, argv);
    }
    if (argc >= 4 && QByteArray(argv[1]) == "startup-server") {
        Target target;
        target.server = true;
        target.pg = store::StoreSettings::serverOf(QString::fromLocal8Bit(argv[2]));
        target.pg.schema = QString::fromLocal8Bit(argv[3]);
        return startupChild(target, argc, argv);
    }

    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--help" || QByteArray(argv[i]) == "-h") {
            std::printf(
                "Usage: reportstation-bench [options]\n"
                "Measures the workstation as its archive grows (B1 start-up, B2 refresh, B3 keypad search, B4 store,\n"
                "B5 window switch, B6 peak memory, B7 list thumb drag), each goal a ratio of two figures of the same\n"
                "run. The archives are made once and kept; the search index of each is left not filled, as an\n"
                "upgrade from before the search tables leaves it.\n\n"
                "Options:\n"
                "  -h, --help              Shows these options.\n"
                "  --quick                 0 and 10,000 cases, one run (figures not meaningful).\n"
                "  --sizes N,N,...         The archive sizes (default 0,10000,100000,1000000).\n"
                "  --runs N                Runs of each measurement (default 7).\n"
                "  --cache DIR             Where the archive files are kept (default ~/.cache/reportstation-bench).\n"
                "  --engine sqlcipher|postgresql\n"
                "                          The encrypted file (default) or a PostgreSQL server.\n"
                "  --server SETTINGS       With --engine postgresql: a settings file with a [postgresql] section;\n"
                "                          the archives are the schemas bench_N of its database.\n");
            return 0;
        }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app::setUpApplication();
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    int runs = quick ? 1 : 7;
    QString cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/reportstation-bench");
    QString engine = QStringLiteral("sqlcipher");
    QString serverSettings;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        if (args[i] == QLatin1String("--cache"))
            cache = args[i + 1];
        if (args[i] == QLatin1String("--engine"))
            engine = args[i + 1];
        if (args[i] == QLatin1String("--server"))
            serverSettings = args[i + 1];
    }
    const bool onServer = engine == QLatin1String("postgresql");
    if (!onServer && engine != QLatin1String("sqlcipher")) {
        std::fprintf(stderr, "--engine sqlcipher|postgresql\n");
        return 2;
    }
    if (onServer && !QFileInfo::exists(serverSettings)) {
        std::fprintf(stderr, "--engine postgresql needs --server SETTINGS, a settings file with a [postgresql] "
                             "section (scripts/bench starts a throw-away server and passes it)\n");
        return 2;
    }
    QDir().mkpath(cache);
    std::vector<long long> sizes =
        quick ? std::vector<long long>{0, 10000} : std::vector<long long>{0, 10000, 100000, 1000000};
    const int sizesAt = int(args.indexOf(QStringLiteral("--sizes")));
    if (sizesAt > 0 && sizesAt + 1 < args.size()) {
        sizes.clear();
        for (const QString& n : args[sizesAt + 1].split(u','))
            sizes.push_back(n.toLongLong());
    }

    std::map<long long, Figures> figures;
    for (long long n : sizes) {
        Target target;
        target.server = onServer;
        target.file = QStringLiteral("%1/archive-v1-%2.iou").arg(cache).arg(n);
        if (onServer) {
            target.serverSettings = QFileInfo(serverSettings).absoluteFilePath();
            target.pg = store::StoreSettings::serverOf(serverSettings);
            target.pg.schema = QStringLiteral("bench_%1").arg(n);
        }
        QElapsedTimer made;
        made.start();
        QString error;
        const bool ready = onServer
                               ? bench::ensureServerArchive(target.pg, n, &error)
                               : bench::ensureArchive(target.file, store::StoreSettings::defaultPassword(), n, &error);
        if (!ready) {
            std::fprintf(stderr, "cannot make the archive of %lld cases: %s\n", n, qPrintable(error));
            return 1;
        }
        if (made.elapsed() > 1000)
            std::fprintf(stderr, "made the archive of %lld cases in %.1f s\n", n, made.elapsed() / 1000.0);
        markIndexNotFilled(target);
        Figures& f = figures[n];
        measureStartup(QCoreApplication::applicationFilePath(), target, runs, f);
        measureInProcess(target, runs, f);
        std::fprintf(stderr, "measured %lld cases\n", n);
    }

    std::printf("## Figures on %s (milliseconds, median of %d runs)\n\n",
                onServer ? "PostgreSQL" : "the encrypted file", runs);
    std::printf(
        "| cases | B1 start-up | B2 refresh | B2 floor | B3 search zs | B3 floor | matches | B4 store | B5 switch "
        "| B6 peak RSS MB | B7 drag step | B7 floor |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& [n, f] : figures)
        std::printf("| %lld | %s | %s | %s | %s | %s | %lld | %s | %s | %.1f | %s | %s |\n", n,
                    qPrintable(fmt(f.startup)), qPrintable(fmt(f.refresh)), qPrintable(fmt(f.refreshFloor)),
                    qPrintable(fmt(f.search)), qPrintable(fmt(f.searchFloor)), f.matches, qPrintable(fmt(f.store)),
                    qPrintable(fmt(f.windowSwitch)), f.rssKb / 1024.0, qPrintable(fmt(f.drag)),
                    qPrintable(fmt(f.dragFloor)));

    // Pure functions' throughput.
    QStringList names;
    for (int i = 0; i < 1000; ++i)
        names << QStringLiteral("张三丰%1黄芪枸杞（左）CT室").arg(i);
    long long chars = 0;
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < 100; ++r)
        for (const QString& name : names) {
            chars += name.size();
            codes::MakeInputCode(name);
        }
    const double codeRate = chars / (t.nsecsElapsed() / 1e9);
    t.restart();
    for (int i = 0; i < 100000; ++i)
        users::PasswordDigest(QStringLiteral("密码%1abc").arg(i));
    const double digestRate = 100000 / (t.nsecsElapsed() / 1e9);
    std::printf("\nMakeInputCode: %.2f million characters/s; PasswordDigest: %.0f digests/s\n", codeRate / 1e6,
                digestRate);

    const long long big = sizes.back();
    const Figures& zero = figures[0];
    const Figures& large = figures[big];
    const Figures& tenK = figures[10000];
    struct Goal {
        QString name;
        double ratio;
        double limit;
    };
    const std::vector<Goal> goals = {
        {QStringLiteral("B1 start-up at %1 / at 0").arg(big), large.startup / zero.startup, 1.25},
        {QStringLiteral("B2 refresh / engine floor at %1").arg(big), large.refresh / large.refreshFloor, 1.5},
        {QStringLiteral("B3 search / engine floor at %1").arg(big), large.search / large.searchFloor, 1.5},
        {QStringLiteral("B4 store at %1 / at 0").arg(big), large.store / zero.store, 2.0},
        {QStringLiteral("B5 window switch / B1 at 0"), zero.windowSwitch / zero.startup, 0.5},
        {QStringLiteral("B6 peak RSS at %1 - at 0 (MB, limit 64)").arg(big), (large.rssKb - zero.rssKb) / 1024.0, 64},
        {QStringLiteral("B7 drag step at %1 / at 10000").arg(big), large.drag / tenK.drag, 1.5},
        {QStringLiteral("B7 drag step / engine floor at %1").arg(big), large.drag / large.dragFloor, 1.5},
    };
    std::printf("\n## Goals%s\n\n| goal | ratio | limit | verdict |\n|---|---|---|---|\n",
                quick ? " (quick run: small archives only, figures not meaningful)" : "");
    for (const Goal& g : goals)
        std::printf("| %s | %.2f | %.2f | %s |\n", qPrintable(g.name), g.ratio, g.limit,
                    g.ratio <= g.limit && g.ratio >= 0 ? "PASS" : "FAIL");
    std::printf("\nGrowth from 0 cases: ");
    for (const auto& [n, f] : figures)
        std::printf("%lld: B1 x%.2f B2 x%.2f B3 x%.2f B4 x%.2f; ", n, f.startup / zero.startup,
                    f.refresh / qMax(zero.refresh, 1e-3), f.search / qMax(zero.search, 1e-3),
                    f.store / qMax(zero.store, 1e-3));
    std::printf("\n");
    return 0;
}
