// Measures the department statistics at a given archive size, on the file or on a PostgreSQL server: a year's and
// a month's figures grouped by physician × modality from the side table, each beside a read of the whole case table
// answering the same question in the same run (the two tables are compared, cell by cell).
#include "schema/schema.h"
#include "search/search_tables.h"
#include "size_bench.h"
#include "stats/case_stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace rs;

namespace {

using bench::median;
using bench::timeMedian;

const QStringList Physicians = {"王医生", "李医生", "张医生", "刘医生", "陈医生", "杨医生", "赵医生", "--"};
const QStringList Hospitals = {"市一院", "市二院", "县医院", "中心医院", "--"};
const QStringList Modalities = {"X光", "CT", "MR", "彩超", "心电", "脑超", "化验"};
const QStringList BodyParts = {"胸部", "腹部", "头颅", "腰椎", "颈椎", "四肢"};
const QStringList DateForms = {"yyyy-MM-dd", "yyyy/M/d", "yyyy-M-d", "yyyy年M月d日"};
const QString Findings = QStringLiteral(
    "胸廓对称，气管居中。双肺纹理清晰，走行自然，双肺野内未见明显实质性病变。双肺门不大，结构清晰。心影大小、形态未见异"
    "常。脑实质内未见异常密度影，灰白质分界清楚。脑室系统大小、形态正常，脑沟、脑池未见增宽，中线结构居中。");

// A case examined on a day of the ten years from 2016 on, reported 0 to 5 days later (now and then not at all).
QStringList caseValues(QRandomGenerator& rng, qint64 i) {
    const QDate exam = QDate(2016, 1, 1).addDays(rng.bounded(3653));
    const QDate report = exam.addDays(rng.bounded(100) < 70 ? rng.bounded(2) : rng.bounded(6));
    const QString form = DateForms[int(rng.bounded(100) < 85 ? 0 : rng.bounded(DateForms.size()))];
    const QString reportText = rng.bounded(1000) == 0 ? QStringLiteral("--") : report.toString(form);
    return {QStringLiteral("病人%1").arg(i),
            rng.bounded(2) ? "男" : "女",
            QString::number(1 + rng.bounded(90)),
            QStringLiteral("F%1").arg(i),
            exam.toString(form),
            reportText,
            reportText,
            Physicians[int(rng.bounded(Physicians.size()))],
            Physicians[int(rng.bounded(Physicians.size()))],
            Hospitals[int(rng.bounded(Hospitals.size()))],
            QStringLiteral("胸部正位片"),
            BodyParts[int(rng.bounded(BodyParts.size()))],
            Findings,
            QStringLiteral("未见明显异常。"),
            QStringLiteral("--"),
            QStringLiteral("BR"),
            Modalities[int(rng.bounded(Modalities.size()))],
            QStringLiteral("XB")};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::SizeBench b = bench::openSizeBench(app, QStringLiteral("stats"),
                                              QStringLiteral("Measures the department statistics of a year and a month "
                                                             "from the side table, each beside a read of the whole "
                                                             "case table answering the same question."));
    store::DbConnection* db = b.db.get();
    const qint64 cases = b.cases;
    const int runs = b.runs;
    const char* engine = b.engine;
    std::printf("engine %s, %lld cases over 2016-2025, median of %d runs, times in ms\n", engine, cases, runs);
    QElapsedTimer t;
    t.start();
    bench::addCaseRows(*db, cases, caseValues);
    store::restartIndex(*db);
    store::fillIndex(*db, {}, 1000);
    std::printf("archive and side tables made in %.1f s\n", double(t.elapsed()) / 1000.0);
    // A server's archive of years has been vacuumed by the server long since: its rows are visible to all, and an
    // index that holds every column read is read without the table (an index-only scan).
    if (db->engine() == store::Engine::PostgreSql)
        db->execute(QStringLiteral("vacuum analyze"));

    struct Goal {
        const char* label;
        stats::StatsQuery query;
        double ratio;
    };
    const Goal goals[] = {
        {"year 2025, physician x modality",
         {QDate(2025, 1, 1), QDate(2025, 12, 31), stats::Grouping::Reporter, stats::Grouping::Modality},
         0.15},
        {"month 2025-06, physician x modality",
         {QDate(2025, 6, 1), QDate(2025, 6, 30), stats::Grouping::Reporter, stats::Grouping::Modality},
         0.02},
    };
    bool allSame = true;
    for (const Goal& g : goals) {
        stats::StatsTable table;
        const double side = timeMedian(runs, [&] { table = stats::computeStats(*db, g.query); });
        stats::StatsTable scanned;
        const double scan = timeMedian(std::min(runs, 3), [&] { scanned = stats::computeStatsByScan(*db, g.query); });
        const bool same = stats::tableCells(table) == stats::tableCells(scanned);
        const double ratio = side / scan;
        const bool met = same && ratio <= g.ratio;
        allSame = allSame && same;
        std::printf("%-36s %8lld cases (%s the scan), %9.2f ms, scan %9.2f ms, ratio %.4f (goal <= %.2f: %s)\n",
                    g.label, table.total.count, same ? "same as" : "DIFFERENT FROM", side, scan, ratio, g.ratio,
                    met ? "met" : "NOT MET");
    }
    return allSame ? 0 : 1;
}
