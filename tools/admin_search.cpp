/*
 * Implements search, reindex and the search line of check. runSearch turns the words and options
 * into a CaseQuery and checks each value (a wrong one is returned in usage with status 2). It
 * needs the word index table, lists up to the limit as tab-separated lines on out and puts the
 * totals on err. runReindex either resumes an unfinished fill or restarts a complete one, and
 * reports progress through the fillIndex callback. searchIndexNote states whether the index
 * matches the case table, is complete, or how far it got.
 */
#include "admin_search.h"

#include "schema/schema.h"
#include "search/case_search.h"
#include "search/index_terms.h"
#include "search/search_tables.h"
#include "store/connection.h"

#include <QElapsedTimer>

namespace rs::admin {

using namespace rs::store;

namespace {
QCommandLineOption option(const char* name, const QString& description, const QString& value) {
    return QCommandLineOption(QString::fromLatin1(name), description, value);
}

// Tabs and line breaks become spaces, so each case stays on one line with exactly six
// tab-separated columns.
QString oneLine(QString text) {
    for (QChar& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}
} // namespace

QList<QCommandLineOption> searchOptions() {
    return {
        option("in",
               QStringLiteral("在哪里找词语：findings（表现）、diagnosis（诊断）、advice（建议）或 any（任一，默认）"),
               QStringLiteral("findings|diagnosis|advice|any")),
        option("from", QStringLiteral("检查日期从这一天起（例如 2026-01-05）"), QStringLiteral("日期")),
        option("to", QStringLiteral("检查日期到这一天为止"), QStringLiteral("日期")),
        option("modality", QStringLiteral("影像分类，例如 CT"), QStringLiteral("类别")),
        option("physician", QStringLiteral("报告医师或审核医师"), QStringLiteral("医师")),
        option("hospital", QStringLiteral("医院"), QStringLiteral("医院")),
        option("code", QStringLiteral("姓名的输入码（按每个字的所有读音）或姓名的一部分"), QStringLiteral("编码")),
        option("limit", QStringLiteral("最多列出的病例数（默认 100，0 表示全部）"), QStringLiteral("数量"))};
}

int runSearch(DbConnection& db, const QCommandLineParser& options, const QStringList& words, QTextStream& out,
              QTextStream& err, QString& usage) {
    search::CaseQuery query;
    // The words are joined with single spaces into one query text.
    query.words = words.join(u' ');
    // Case-insensitive. An empty value or "any" leaves query.where at its default.
    const QString in = options.value(QStringLiteral("in")).toLower();
    if (in == QLatin1String("findings"))
        query.where = search::Where::Findings;
    else if (in == QLatin1String("diagnosis"))
        query.where = search::Where::Diagnosis;
    else if (in == QLatin1String("advice"))
        query.where = search::Where::Advice;
    else if (!in.isEmpty() && in != QLatin1String("any")) {
        usage = QStringLiteral("--in 只能是 findings、diagnosis、advice 或 any：%1").arg(in);
        return 2;
    }
    // One loop fills examFrom or examTo through a pointer to each field. Only options actually
    // given are parsed.
    for (const auto& [name, date] :
         {std::pair{QStringLiteral("from"), &query.examFrom}, std::pair{QStringLiteral("to"), &query.examTo}}) {
        if (!options.isSet(name))
            continue;
        const std::optional<QDate> d = search::parseCaseDate(options.value(name));
        if (!d) {
            usage = QStringLiteral("--%1 不是日期：%2（例如 2026-01-05）").arg(name, options.value(name));
            return 2;
        }
        *date = *d;
    }
    query.modality = options.value(QStringLiteral("modality"));
    query.physician = options.value(QStringLiteral("physician"));
    query.hospital = options.value(QStringLiteral("hospital"));
    query.nameOrCode = options.value(QStringLiteral("code"));
    // The default is 100. 0 lists every match, and a negative or non-numeric value is a usage
    // mistake.
    qint64 limit = 100;
    if (options.isSet(QStringLiteral("limit"))) {
        bool ok = false;
        limit = options.value(QStringLiteral("limit")).toLongLong(&ok);
        if (!ok || limit < 0) {
            usage = QStringLiteral("--limit 应是不小于 0 的整数：%1").arg(options.value(QStringLiteral("limit")));
            return 2;
        }
    }
    // Checked after every field is filled, so one option alone is enough for a query.
    if (query.isEmpty()) {
        usage = QStringLiteral("请给出要找的词语或至少一个条件。");
        return 2;
    }
    if (!db.tableExists(schema::WordIndexTable)) {
        err << "错误：数据库还没有检索用的数据表，请先运行 reportstation-admin upgrade。\n";
        return 1;
    }
    const std::vector<qint64> found = search::findCases(db, query);
    // With 250 matches and limit 100, only the first 100 ids are described and printed. err then
    // reports 250 found and 100 listed.
    const size_t shown = limit == 0 ? found.size() : std::min(found.size(), size_t(limit));
    const std::vector<search::FoundCase> rows =
        search::describeCases(db, std::vector<qint64>(found.begin(), found.begin() + qsizetype(shown)), query);
    for (const search::FoundCase& c : rows)
        out << c.id << '\t' << oneLine(c.name) << '\t' << oneLine(c.examDate) << '\t' << oneLine(c.reportDate) << '\t'
            << oneLine(c.modality) << '\t' << oneLine(c.context) << '\n';
    // Totals go to err so that out carries only case rows.
    err << "共找到 " << found.size() << " 个病例";
    if (shown < found.size())
        err << "，列出前 " << shown << " 个（--limit 0 列出全部）";
    err << "。\n";
    return 0;
}

// A complete index is restarted from the beginning. An incomplete one resumes after p.done.
int runReindex(DbConnection& db, bool terminal, QTextStream& out, QTextStream& err) {
    IndexProgress p = indexProgress(db);
    if (p.complete()) {
        restartIndex(db);
        out << "重建全部病例的检索索引。\n";
    } else {
        out << "接着上次中断的地方继续建立检索索引（已完成到编号 " << p.done << "）。\n";
    }
    // Flushed so this line shows before the progress written to err.
    out.flush();
    QElapsedTimer clock;
    clock.start();
    qint64 lastShown = -1;
    // Read after a possible restart. indexedCasesAfter then counts only cases indexed in this run,
    // for the rate.
    const qint64 started = indexProgress(db).done;
    fillIndex(db, [&](qint64 done, qint64 total) {
        // max(1, total) avoids dividing by zero when total is 0. With done 45 of 200, percent is
        // 22, and the bar fills 22*30/100 = 6 of 30 cells.
        const int percent = int(100 * done / std::max<qint64>(1, total));
        if (terminal) {
            constexpr int Width = 30;
            const int filled = percent * Width / 100;
            err << "\r[" << QString(filled, u'#') << QString(Width - filled, u' ') << "] " << percent << "%  " << done
                << "/" << total;
            err.flush();
        } else if (percent / 10 != lastShown) {
            lastShown = percent / 10;
            err << "已索引到编号 " << done << "/" << total << "（" << percent << "%）\n";
            err.flush();
        }
        return true;
    });
    if (terminal)
        err << "\n";
    // At least a millisecond, so the rate never divides by zero.
    const double seconds = std::max(0.001, clock.elapsed() / 1000.0);
    const qint64 cases = store::indexedCasesAfter(db, started);
    out << "检索索引已建立：" << cases << " 个病例，" << QString::number(seconds, 'f', 1) << " 秒（每秒 "
        << qint64(cases / seconds) << " 个病例）。\n";
    return 0;
}

// A mismatch between index and case table is reported first. Otherwise the note is "complete", or
// done/target as a percent, with target floored at 1.
QString searchIndexNote(DbConnection& db) {
    const IndexProgress p = indexProgress(db);
    if (!p.inStep())
        return QStringLiteral("检索索引与病例表不一致（索引中 %1 个病例，病例表中 %2 个）：检索暂时检查全部病例；"
                              "请运行 reportstation-admin reindex 重建索引。")
            .arg(p.indexed)
            .arg(p.cases);
    if (p.complete())
        return QStringLiteral("检索索引已建立（%1 个病例）。").arg(p.indexed);
    const int percent = int(100 * p.done / std::max<qint64>(1, p.target));
    return QStringLiteral("检索索引正在建立：已完成到编号 %1/%2（%3%）。程序空闲时会接着建立，也可以运行 "
                          "reportstation-admin reindex 一次建完；建完之前检索照样准确。")
        .arg(p.done)
        .arg(p.target)
        .arg(percent);
}

} // namespace rs::admin
