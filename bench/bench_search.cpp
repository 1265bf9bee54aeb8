// Measures the case search at a given archive size, on the file or on a PostgreSQL server: the keypad's code search
// and the word searches through the index, each beside a scan of every case for the same question measured in the
// same run; the cost of a store with the index against one without; the index's size; the reindexing rate.
#include "cases/case_records.h"
#include "codes/input_code.h"
#include "schema/schema.h"
#include "search/case_search.h"
#include "search/search_tables.h"
#include "size_bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>

using namespace rs;

namespace {

using bench::median;
using bench::timeMedian;

const QStringList Surnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡"};
const QString Given =
    QStringLiteral("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚华玉萍红玲芬建国志海燕鹏飞文博宇生松书山");
const QStringList Modalities = {"X光", "CT", "MR", "彩超", "心电", "脑超", "化验"};
const QStringList Base = {
    "胸廓对称，气管居中。双肺纹理清晰，走行自然，双肺野内未见明显实质性病变。双肺门不大，结构清晰。心影大小、形态未见异"
    "常。",
    "脑实质内未见异常密度影，灰白质分界清楚。脑室系统大小、形态正常，脑沟、脑池未见增宽，中线结构居中。",
    "腰椎生理曲度变直，L4/5、L5/S1椎间盘T2WI信号减低，向后方突出，硬膜囊受压。椎管未见狭窄。",
    "胆囊大小正常，壁稍毛糙，腔内可见一强回声光团，大小约12×9mm，后伴声影。肝脏及脾脏未见异常。",
};
const QStringList DateForms = {"yyyy-MM-dd", "yyyy/M/d", "yyyy-M-d", "yyyy年M月d日"};

// The words measured, at stated frequencies: 结节 in 20% of the cases, 癌 in 5%, 磨玻璃影 in 0.5%.
QStringList caseValues(QRandomGenerator& rng, qint64 i) {
    QString name = Surnames[int(rng.bounded(Surnames.size()))];
    for (int n = 0, k = 1 + int(rng.bounded(2)); n < k; ++n)
        name += Given[rng.bounded(int(Given.size()))];
    QString findings = Base[int(rng.bounded(Base.size()))] + Base[int(rng.bounded(Base.size()))];
    QString diagnosis = QStringLiteral("未见明显异常。");
    if (rng.bounded(100) < 20) {
        findings += QStringLiteral("右肺上叶见一结节影，直径约6mm。");
        diagnosis = QStringLiteral("右肺上叶结节，建议随访。");
    }
    if (rng.bounded(100) < 5)
        diagnosis += QStringLiteral("考虑肺癌可能。");
    if (rng.bounded(1000) < 5)
        findings += QStringLiteral("左肺下叶见磨玻璃影。");
    const QDate exam = QDate(2024, 1, 1).addDays(rng.bounded(3 * 365));
    const QString form = DateForms[int(rng.bounded(100) < 85 ? 0 : rng.bounded(DateForms.size()))];
    const QString modality = Modalities[int(rng.bounded(Modalities.size()))];
    Q_UNUSED(i);
    return {name,
            rng.bounded(2) ? "男" : "女",
            QString::number(1 + rng.bounded(90)),
            QStringLiteral("F%1").arg(i),
            exam.toString(form),
            exam.toString(form),
            exam.toString(form),
            QStringLiteral("王医生"),
            QStringLiteral("李医生"),
            QStringLiteral("市一院"),
            QStringLiteral("胸部正位片"),
            QStringLiteral("胸部"),
            findings,
            diagnosis,
            QStringLiteral("--"),
            codes::MakeInputCode(name),
            modality,
            QStringLiteral("XB")};
}

std::vector<qint64> oldCodeSearch(store::DbConnection& db, const QString& code) {
    std::vector<qint64> ids;
    auto c =
        db.select(QStringLiteral("select id from X光病例 where %1").arg(db.containsCondition(QStringLiteral("编码"))),
                  {store::containsPattern(code)});
    while (c->next())
        ids.push_back(c->integer(0));
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::SizeBench b = bench::openSizeBench(
        app, QStringLiteral("search"),
        QStringLiteral("Measures the case search at --cases N on the encrypted file (in --dir) or on the PostgreSQL "
                       "server of --server: the keypad's code search and the word searches, filtered ones among them, "
                       "each beside a scan of every case for the same question, with the index not filled and "
                       "filled; the cost of a store with the index; the index's size; the reindexing rate."));
    store::DbConnection* db = b.db.get();
    const qint64 cases = b.cases;
    const int runs = b.runs;
    const QString& file = b.file;
    const char* engine = b.engine;
    std::printf("engine %s, %lld cases, median of %d runs, times in ms\n", engine, cases, runs);
    QElapsedTimer t;
    t.start();
    bench::addCaseRows(*db, cases, caseValues);
    std::printf("archive made without the index in %.1f s\n", t.elapsed() / 1000.0);
    const qint64 sizeBefore = file.isEmpty() ? 0 : QFileInfo(file).size();
    store::restartIndex(*db);

    // The index not filled yet (every case marked as not reached, as an upgrade leaves an archive): the searches
    // answer what the scan answers, at the scan's cost.
    {
        std::vector<qint64> found, scanned;
        const double indexed = timeMedian(runs, [&] { found = cases::caseIdsWithCode(*db, QStringLiteral("ZS")); });
        const double scan = timeMedian(runs, [&] { scanned = oldCodeSearch(*db, QStringLiteral("ZS")); });
        std::printf("index not filled, code search ZS: %zu matches (%s the scan), %.2f ms, scan floor %.2f ms, ratio "
                    "%.3f\n",
                    found.size(), found == scanned ? "same as" : "DIFFERENT FROM", indexed, scan, indexed / scan);
        search::CaseQuery q;
        q.words = QStringLiteral("结节");
        q.examFrom = QDate(2025, 1, 1);
        q.examTo = QDate(2025, 12, 31);
        q.modality = QStringLiteral("CT");
        const double words = timeMedian(std::min(runs, 3), [&] { found = search::findCases(*db, q); });
        const double wordScan = timeMedian(std::min(runs, 3), [&] { scanned = search::scanCases(*db, q); });
        std::printf("index not filled, 结节 + 2025 + CT: %zu matches (%s the scan), %.2f ms, scan %.2f ms, ratio "
                    "%.3f\n",
                    found.size(), found == scanned ? "same as" : "DIFFERENT FROM", words, wordScan, words / wordScan);
    }

    t.restart();
    store::fillIndex(*db, {}, 1000);
    const double indexSeconds = t.elapsed() / 1000.0;
    std::printf("reindex: %.1f s, %.0f cases per second\n", indexSeconds, cases / indexSeconds);
    qint64 indexBytes = 0;
    if (file.isEmpty()) {
        indexBytes = db->scalar(QStringLiteral(
            "select sum(pg_total_relation_size(c.oid)) from pg_class c join pg_namespace n on n.oid = c.relnamespace "
            "where n.nspname = current_schema() and c.relkind = 'r' and c.relname in ('病例概要', '病例词索引', "
            "'病例编码索引', '索引进度', '待索引病例')"));
    } else {
        indexBytes = QFileInfo(file).size() - sizeBefore;
    }
    std::printf("index size: %.0f bytes per case (%.1f MB)\n", double(indexBytes) / cases, indexBytes / 1048576.0);
    // The statistics a server's own maintenance (autovacuum) gathers after a while: its plans are made with them.
    // The file has none (the program never gathers them there).
    if (file.isEmpty()) {
        db->execute(QStringLiteral("analyze"));
        std::printf("server statistics gathered (analyze)\n");
    }

    // The keypad's search for ZS: count and first page, against the scan of every code.
    {
        std::vector<qint64> found;
        const double indexed = timeMedian(runs, [&] {
            found = cases::caseIdsWithCode(*db, QStringLiteral("ZS"));
            cases::caseNames(*db,
                             std::vector<qint64>(found.begin(), found.begin() + std::min<size_t>(28, found.size())));
        });
        std::vector<qint64> scanned;
        const double scan = timeMedian(runs, [&] {
            scanned = oldCodeSearch(*db, QStringLiteral("ZS"));
            cases::caseNames(
                *db, std::vector<qint64>(scanned.begin(), scanned.begin() + std::min<size_t>(28, scanned.size())));
        });
        std::printf("code search ZS: %zu matches (%s the scan), %.2f ms, scan floor %.2f ms, ratio %.3f, %.2f us per "
                    "match\n",
                    found.size(), found == scanned ? "same as" : "DIFFERENT FROM", indexed, scan, indexed / scan,
                    found.empty() ? 0.0 : indexed * 1000 / double(found.size()));
    }

    struct Named {
        const char* label;
        search::CaseQuery query;
    };
    std::vector<Named> queries;
    auto words = [](const QString& w) {
        search::CaseQuery q;
        q.words = w;
        return q;
    };
    queries.push_back({"1-character word 癌", words(QStringLiteral("癌"))});
    queries.push_back({"2-character word 结节", words(QStringLiteral("结节"))});
    queries.push_back({"4-character word 磨玻璃影", words(QStringLiteral("磨玻璃影"))});
    queries.push_back({"two words 结节 肺癌", words(QStringLiteral("结节 肺癌"))});
    // Filtered by a year and a modality, with words of few and of many cases: the cases the words alone find lie on
    // both sides of the count up to which the search looks each one up in the side table (20,000), at 100,000 and
    // at 1,000,000 cases.
    auto filtered = [&](const QString& w) {
        search::CaseQuery q = words(w);
        q.examFrom = QDate(2025, 1, 1);
        q.examTo = QDate(2025, 12, 31);
        q.modality = QStringLiteral("CT");
        return q;
    };
    queries.push_back({"结节 + 2025 + CT", filtered(QStringLiteral("结节"))});
    queries.push_back({"结节 肺癌 + 2025 + CT", filtered(QStringLiteral("结节 肺癌"))});
    queries.push_back({"磨玻璃影 + 2025 + CT", filtered(QStringLiteral("磨玻璃影"))});
    queries.push_back({"癌 + 2025 + CT", filtered(QStringLiteral("癌"))});
    queries.push_back({"未见 + 2025 + CT", filtered(QStringLiteral("未见"))});
    for (const Named& n : queries) {
        std::vector<qint64> found;
        const double indexed = timeMedian(runs, [&] {
            found = search::findCases(*db, n.query);
            search::describeCases(
                *db, std::vector<qint64>(found.begin(), found.begin() + std::min<size_t>(12, found.size())), n.query);
        });
        std::vector<qint64> scanned;
        const double scan = timeMedian(std::min(runs, 3), [&] { scanned = search::scanCases(*db, n.query); });
        // The words alone: how many cases the filters narrow.
        search::CaseQuery alone;
        alone.words = n.query.words;
        const size_t byWords = search::findCases(*db, alone).size();
        std::printf("%-30s %7zu matches (%s the scan; words alone %7zu), %8.2f ms, scan %9.2f ms, ratio %.3f\n",
                    n.label, found.size(), found == scanned ? "same as" : "DIFFERENT FROM", byWords, indexed, scan,
                    indexed / scan);
    }

    // A store with the index against the same store without it (the program's store, trail and all, with the
    // search tables turned off), each case in its own transaction.
    {
        QRandomGenerator rng(7);
        const int stores = 300; // past the waiting limit: one store takes a batch in
        std::vector<double> with, without;
        std::vector<qint64> baseline;
        for (int i = 0; i < stores; ++i) {
            const QStringList values = caseValues(rng, cases + i);
            Report r;
            r.name = values[0];
            r.sex = values[1];
            r.age = values[2];
            r.filmNumber = values[3];
            r.examDate = values[4];
            r.reportDate = values[5];
            r.reviewDate = values[6];
            r.reporter = values[7];
            r.reviewer = values[8];
            r.hospital = values[9];
            r.templateName = values[10];
            r.bodyPart = values[11];
            r.findings = values[12];
            r.diagnosis = values[13];
            r.advice = values[14];
            r.modality = values[16];
            QElapsedTimer s;
            s.start();
            cases::insertCase(*db, rs::WriteContext::atThisWorkstation(), r);
            with.push_back(s.nsecsElapsed() / 1e6);
            store::setSearchIndexEnabled(false);
            s.restart();
            baseline.push_back(cases::insertCase(*db, rs::WriteContext::atThisWorkstation(), r));
            without.push_back(s.nsecsElapsed() / 1e6);
            store::setSearchIndexEnabled(true);
        }
        // The baseline's cases go again: they are not in the search tables.
        for (const qint64 id : baseline)
            db->execute(QStringLiteral("delete from X光病例 where id = ?"), {id});
        const double mean = std::accumulate(with.begin(), with.end(), 0.0) / double(with.size());
        std::printf("store: %.2f ms with the index (mean %.2f, a store now and then taking a batch of waiting cases "
                    "in), %.2f ms without, ratio %.2f\n",
                    median(with), mean, median(without), median(with) / median(without));
        // The words of those cases wait beside the index: the search reads them on their own meanwhile.
        const size_t waiting = store::waitingWordCases(*db).size();
        std::vector<qint64> found;
        const double searched =
            timeMedian(runs, [&] { found = search::findCases(*db, words(QStringLiteral("结节"))); });
        std::printf("结节 with %zu cases waiting: %zu matches (%s the scan), %.2f ms\n", waiting, found.size(),
                    found == search::scanCases(*db, words(QStringLiteral("结节"))) ? "same as" : "DIFFERENT FROM",
                    searched);
        // Taken into the index while the program is idle, a batch at a time.
        QElapsedTimer m;
        m.start();
        qint64 merged = 0;
        while (const int n = store::mergeWaitingWords(*db, store::WaitingWordsBatch))
            merged += n;
        const double mergeMs = m.nsecsElapsed() / 1e6;
        std::printf("merge of the waiting words: %lld cases in %.1f ms, %.2f ms per case; store and merge together "
                    "%.2f ms per case, ratio %.2f against the store without the index\n",
                    merged, mergeMs, merged ? mergeMs / double(merged) : 0.0, mean + (merged ? mergeMs / merged : 0),
                    (mean + (merged ? mergeMs / merged : 0)) / median(without));
    }
    return 0;
}
