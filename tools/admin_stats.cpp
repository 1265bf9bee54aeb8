/*
 * Turns the stats command's options into a request and then runs it. statsOptions declares the
 * options for a QCommandLineParser. statsRequest reads the parsed options into a StatsRequest
 * without touching the database; on the first wrong option it puts the message in usage and
 * answers nothing. runStats takes that request with an open connection, checks that the summary
 * table exists, computes the table once, and either writes it to the file or prints it as text or
 * CSV. The grouping names in the option help and in the messages all come from stats::groupings,
 * so they follow that list.
 */
#include "admin_stats.h"

#include "search/index_terms.h"
#include "search/search_tables.h"
#include "stats/case_stats.h"
#include "stats/stats_export.h"
#include "store/db_error.h"

#include <QDir>

namespace rs::admin {

namespace {
// Every stats option built here takes a value, whose name the help shows.
QCommandLineOption option(const char* name, const QString& description, const QString& value) {
    return QCommandLineOption(QString::fromLatin1(name), description, value);
}

// Joins each grouping's option name with '|', in the order stats::groupings gives them. It serves
// both as the --by value name and in the usage messages.
QString groupingChoices() {
    QStringList names;
    for (stats::Grouping g : stats::groupings())
        names << stats::groupingOption(g);
    return names.join(u'|');
}
} // namespace

QList<QCommandLineOption> statsOptions() {
    return {option("from", QStringLiteral("报告日期从这一天起（例如 2026-01-01）"), QStringLiteral("日期")),
            option("to", QStringLiteral("报告日期到这一天为止"), QStringLiteral("日期")),
            option("by",
                   QStringLiteral("分组：physician（报告医师）、reviewer（审核医师）、modality（影像分类）、"
                                  "body-part（部位）、hospital（医院）、month、week（ISO 周）或 day"),
                   groupingChoices()),
            option("then", QStringLiteral("第二分组（交叉表的列），取值同 --by"), QStringLiteral("分组")),
            option("format", QStringLiteral("输出格式：table（默认）、csv 或 xlsx"), QStringLiteral("table|csv|xlsx")),
            option("out", QStringLiteral("写入这个文件（xlsx 必须给出）"), QStringLiteral("文件"))};
}

// The checks run in order: both dates first, then --by (required) and --then (optional), then the
// query as a whole, then the format and the file. The first problem ends the reading.
std::optional<StatsRequest> statsRequest(const QCommandLineParser& options, QString& usage) {
    stats::StatsQuery query;
    // Each pair names an option and the query field it fills, so one check serves both --from and
    // --to. When both are missing, --from is reported.
    for (const auto& [name, date] :
         {std::pair{QStringLiteral("from"), &query.from}, std::pair{QStringLiteral("to"), &query.to}}) {
        if (!options.isSet(name)) {
            usage = QStringLiteral("请给出 --%1 日期。").arg(name);
            return std::nullopt;
        }
        const std::optional<QDate> d = search::parseCaseDate(options.value(name));
        if (!d) {
            usage = QStringLiteral("--%1 不是日期：%2（例如 2026-01-05）").arg(name, options.value(name));
            return std::nullopt;
        }
        *date = *d;
    }
    // Only --by is required. The loop below skips an unset --then and leaves query.then as
    // StatsQuery sets it.
    if (!options.isSet(QStringLiteral("by"))) {
        usage = QStringLiteral("请给出 --by 分组（%1）。").arg(groupingChoices());
        return std::nullopt;
    }
    for (const auto& [name, grouping] :
         {std::pair{QStringLiteral("by"), &query.by}, std::pair{QStringLiteral("then"), &query.then}}) {
        if (!options.isSet(name))
            continue;
        const std::optional<stats::Grouping> g = stats::groupingFromOption(options.value(name));
        if (!g) {
            usage = QStringLiteral("--%1 只能是 %2：%3").arg(name, groupingChoices(), options.value(name));
            return std::nullopt;
        }
        *grouping = *g;
    }
    // Checks on the query as a whole are left to stats::queryProblem. Any non-empty answer is
    // reported as the usage mistake.
    if (const QString problem = stats::queryProblem(query); !problem.isEmpty()) {
        usage = problem;
        return std::nullopt;
    }
    // Without --format, the table is printed as text.
    const QString format =
        options.isSet(QStringLiteral("format")) ? options.value(QStringLiteral("format")) : QStringLiteral("table");
    if (format != QLatin1String("table") && format != QLatin1String("csv") && format != QLatin1String("xlsx")) {
        usage = QStringLiteral("--format 只能是 table、csv 或 xlsx：%1").arg(format);
        return std::nullopt;
    }
    // value() answers an empty string when --out is not given, and an empty path means standard
    // output below. xlsx cannot go there.
    const QString path = options.value(QStringLiteral("out"));
    if (format == QLatin1String("xlsx") && path.isEmpty()) {
        usage = QStringLiteral("xlsx 格式须用 --out 给出文件。");
        return std::nullopt;
    }
    return StatsRequest{query, format, path};
}

// format is expected to be one of the three names statsRequest accepts. Any other name without a
// path falls to the text branch below.
int runStats(store::DbConnection& db, const StatsRequest& request, QTextStream& out, QTextStream& err) {
    const QString& format = request.format;
    const QString& path = request.path;
    // A database not yet upgraded lacks the summary table that computeStats reads, so the message
    // points at upgrade before the query is run.
    if (!db.tableExists(store::schema::CaseSummaryTable)) {
        err << "错误：数据库还没有统计用的数据表，请先运行 reportstation-admin upgrade。\n";
        return 1;
    }

    // The table is computed once and then written in the chosen form. A write problem comes back
    // as a non-empty string.
    const stats::StatsTable table = stats::computeStats(db, request.query);
    QString problem;
    if (format == QLatin1String("xlsx")) {
        problem = stats::writeXlsx(table, path);
    } else if (!path.isEmpty()) {
        // With a file, csv goes to writeCsv and table to writeText.
        problem = format == QLatin1String("csv") ? stats::writeCsv(table, path) : stats::writeText(table, path);
    } else if (format == QLatin1String("csv")) {
        // The bytes as they are: a text stream would leave the byte order mark out.
        out.flush();
        // Flushing first keeps earlier text ahead of the raw bytes. Without a device, the CSV is
        // decoded and written through the stream.
        if (QIODevice* device = out.device())
            device->write(stats::tableCsv(table));
        else
            out << QString::fromUtf8(stats::tableCsv(table));
    } else {
        out << stats::tableText(table);
    }
    if (!problem.isEmpty()) {
        err << "错误：" << problem << "\n";
        return 1;
    }
    // The confirmation is printed only after a file was written without a problem, with the path
    // in the platform's separators.
    if (!path.isEmpty())
        out << QStringLiteral("已写入 %1\n").arg(QDir::toNativeSeparators(path));
    return 0;
}

} // namespace rs::admin
