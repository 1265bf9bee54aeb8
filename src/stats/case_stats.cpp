/*
 * Computes workload figures for the cases whose report date falls in a period, grouped by one
 * grouping and optionally crossed with a second, together with turnaround, meaning the days from
 * exam date to report date. computeStatsByScan reads every row of the case table and parses its
 * dates. When index progress is in step, computeStats lets the database count groups in the side
 * table 病例概要, and reads the case table only for the ids a running reindex has not reached. Both
 * paths hand weighted CaseFacts to tabulate, which builds the rows, the cross columns and the
 * total. The second half turns a StatsTable into cells, CSV or aligned terminal text. undatedCases
 * lists the cases that are left out of the table or counted without a turnaround.
 */
#include "stats/case_stats.h"

#include "schema/schema.h"
#include "search/index_terms.h"
#include "search/search_tables.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

namespace rs::stats {

using store::DbConnection;
using store::Params;

namespace {

// Key of the total row in tabulate, and what groupOf answers for Grouping::None.
const QString TotalKey = QStringLiteral("合计");

// One table drives the grouping list, the titles, the option texts and the side-table columns; its
// order is the order groupings() returns.
struct GroupingInfo {
    Grouping grouping;
    const char16_t* title;
    const char* option;
    const char16_t* column; // the side table's column it reads; none for a time grouping
};
const GroupingInfo Groupings[] = {
    {Grouping::Reporter, u"报告医师", "physician", u"报告医师"},
    {Grouping::Reviewer, u"审核医师", "reviewer", u"审核医师"},
    {Grouping::Modality, u"影像分类", "modality", u"影像分类"},
    {Grouping::BodyPart, u"部位", "body-part", u"部位"},
    {Grouping::Hospital, u"医院", "hospital", u"医院"},
    {Grouping::Month, u"月份", "month", nullptr},
    {Grouping::Week, u"周", "week", nullptr},
    {Grouping::Day, u"日期", "day", nullptr},
};

// Trimmed first, so "", " -- " and "x" all fall into the single NotFilled group.
QString filled(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t == QStringLiteral("--") || t == QStringLiteral("x") || t == QStringLiteral("X"))
        return NotFilled;
    return t;
}

QString monthKey(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM"));
}
// ISO week with its own week-year, so 2021-01-01 (a Friday) gives "2020-W53"; zero padding makes
// the keys sort as text.
QString weekKey(const QDate& d) {
    int year = 0;
    const int week = d.weekNumber(&year);
    return QStringLiteral("%1-W%2").arg(year, 4, 10, QLatin1Char('0')).arg(week, 2, 10, QLatin1Char('0'));
}
QString dayKey(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// Day is also the fallback for any other grouping passed in.
QString timeKey(const QDate& d, Grouping g) {
    switch (g) {
    case Grouping::Month:
        return monthKey(d);
    case Grouping::Week:
        return weekKey(d);
    default:
        return dayKey(d);
    }
}

// Every period of a time grouping from `from` to `to`, in order (a period with no case is a period too).
QStringList periodsBetween(const QDate& from, const QDate& to, Grouping g) {
    QStringList keys;
    if (!from.isValid() || !to.isValid() || from > to)
        return keys;
    // The first key is the period that contains `from`, even when `from` falls mid-period.
    QDate d = from;
    while (d <= to) {
        keys << timeKey(d, g);
        // A month step goes to the first of the next month so a start on the 31st skips no month;
        // a week step adds 8 - dayOfWeek, so a Wednesday (3) moves 5 days to Monday.
        if (g == Grouping::Month)
            d = QDate(d.year(), d.month(), 1).addMonths(1);
        else if (g == Grouping::Week)
            d = d.addDays(8 - d.dayOfWeek()); // the next Monday
        else
            d = d.addDays(1);
    }
    return keys;
}

// Groups of a category grouping by count, most first, then by their text; 未填写 last.
QStringList orderedByCount(const QHash<QString, qint64>& counts) {
    QStringList keys = counts.keys();
    // A comparison where exactly one side is NotFilled puts that side last; e.g. {CT:5, MR:5,
    // DR:2, NotFilled:9} orders as CT, MR, DR, NotFilled.
    std::sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
        const bool aEmpty = a == NotFilled, bEmpty = b == NotFilled;
        if (aEmpty != bEmpty)
            return bEmpty;
        const qint64 ca = counts.value(a), cb = counts.value(b);
        if (ca != cb)
            return ca > cb;
        return a < b;
    });
    return keys;
}

// Time groupings list every period in the query range, empty ones included, not just the keys that
// were counted.
QStringList groupsInOrder(const QHash<QString, qint64>& counts, const StatsQuery& q, Grouping g) {
    if (!isTimeGrouping(g))
        return orderedByCount(counts);
    return periodsBetween(q.from, q.to, g);
}

// Sorts the caller's vector in place; an empty vector gives counted 0 and the other fields left at
// their defaults.
Turnaround turnaroundOf(std::vector<qint64>& days) {
    Turnaround t;
    t.counted = qint64(days.size());
    if (days.empty())
        return t;
    std::sort(days.begin(), days.end());
    const size_t n = days.size();
    // Even count: [0,1,3,4] has median (1+3)/2 = 2.0.
    t.median = n % 2 ? double(days[n / 2]) : (double(days[n / 2 - 1]) + double(days[n / 2])) / 2.0;
    // Nearest rank: the ceil(0.9 n)-th smallest value.
    const size_t rank = size_t(std::ceil(0.9 * double(n)));
    // n = 10 gives rank 9, so days[8]; n = 1 gives rank 1, so days[0].
    t.percentile90 = days[std::max<size_t>(rank, 1) - 1];
    // Share of the counted cases reported the same day or the next day.
    const auto within = std::count_if(days.begin(), days.end(), [](qint64 d) { return d <= 1; });
    t.withinOneDay = double(within) / double(n);
    return t;
}

// A date as the side table keeps it (yyyy-MM-dd), read without a format parser: a year's figures read many.
std::optional<QDate> sideTableDate(const QString& text) {
    // A text like "2026-02-30" passes the shape and number checks but is rejected because the
    // QDate is invalid.
    if (text.size() != 10 || text.at(4) != u'-' || text.at(7) != u'-')
        return std::nullopt;
    bool okYear = false, okMonth = false, okDay = false;
    const QDate d(QStringView(text).left(4).toInt(&okYear), QStringView(text).mid(5, 2).toInt(&okMonth),
                  QStringView(text).mid(8, 2).toInt(&okDay));
    if (!okYear || !okMonth || !okDay || !d.isValid())
        return std::nullopt;
    return d;
}

// A case as the case table stores it: its dates in any of their forms, then the grouping columns from firstGroup.
CaseFacts factsOf(const store::Value& exam, const store::Value& report, const store::Cursor& c, int firstGroup) {
    CaseFacts f;
    // A null column gives no date rather than a parse attempt.
    auto date = [](const store::Value& v) { return v ? search::parseCaseDate(*v) : std::nullopt; };
    f.examDate = date(exam);
    f.reportDate = date(report);
    // Offsets follow GroupColumns: modality, body part, reporter, reviewer, hospital.
    f.modality = c.value(firstGroup).value_or(QString());
    f.bodyPart = c.value(firstGroup + 1).value_or(QString());
    f.reporter = c.value(firstGroup + 2).value_or(QString());
    f.reviewer = c.value(firstGroup + 3).value_or(QString());
    f.hospital = c.value(firstGroup + 4).value_or(QString());
    return f;
}

// Order must match the offsets in factsOf and the value(0..4) reads in computeStats.
const QString GroupColumns = QStringLiteral("影像分类, 部位, 报告医师, 审核医师, 医院");

struct Facts {
    std::vector<CaseFacts> inPeriod;
    qint64 undatedReports = 0;
};

// The cases with ids in [first, last] read from the case table: the period's facts and the count of unreadable
// report dates added to `out`.
void scanInto(DbConnection& db, const StatsQuery& q, qint64 first, qint64 last, Facts& out) {
    // Ids are inclusive at both ends; NoId as the upper bound reads the whole table.
    auto c = db.select(QStringLiteral("select 检查日期, 报告日期, %1 from %2 where id >= ? and id <= ?")
                           .arg(GroupColumns, store::schema::CaseTable),
                       {first, last});
    while (c->next()) {
        CaseFacts f = factsOf(c->value(0), c->value(1), *c, 2);
        // Unreadable report dates are counted whatever the period; readable ones outside the
        // period are dropped.
        if (!f.reportDate)
            ++out.undatedReports;
        else if (*f.reportDate >= q.from && *f.reportDate <= q.to)
            out.inPeriod.push_back(std::move(f));
    }
}

// Upper id bound used to scan every case.
constexpr qint64 NoId = std::numeric_limits<qint64>::max();

} // namespace

std::vector<Grouping> groupings() {
    std::vector<Grouping> list;
    for (const auto& g : Groupings)
        list.push_back(g.grouping);
    return list;
}

QString groupingTitle(Grouping g) {
    for (const auto& i : Groupings)
        if (i.grouping == g)
            return QString::fromUtf16(i.title);
    return {};
}

QString groupingOption(Grouping g) {
    for (const auto& i : Groupings)
        if (i.grouping == g)
            return QString::fromLatin1(i.option);
    return {};
}

std::optional<Grouping> groupingFromOption(const QString& option) {
    for (const auto& i : Groupings)
        if (option == QLatin1String(i.option))
            return i.grouping;
    return std::nullopt;
}

bool isTimeGrouping(Grouping g) {
    return g == Grouping::Month || g == Grouping::Week || g == Grouping::Day;
}

// Checks run in order and the first failure is returned; an empty string means the query can be
// run. A missing second grouping is allowed.
QString queryProblem(const StatsQuery& q) {
    if (!q.from.isValid() || !q.to.isValid())
        return QStringLiteral("请填写起止日期（如 2026-01-01）。");
    if (q.from > q.to)
        return QStringLiteral("起始日期不能晚于终止日期。");
    if (q.by == Grouping::None)
        return QStringLiteral("请选择分组方式。");
    if (q.then == q.by)
        return QStringLiteral("第二分组不能与第一分组相同。");
    return {};
}

QString groupOf(const CaseFacts& f, Grouping g) {
    switch (g) {
    case Grouping::Reporter:
        return filled(f.reporter);
    case Grouping::Reviewer:
        return filled(f.reviewer);
    case Grouping::Modality:
        return filled(f.modality);
    case Grouping::BodyPart:
        return filled(f.bodyPart);
    case Grouping::Hospital:
        return filled(f.hospital);
    case Grouping::Month:
    case Grouping::Week:
    case Grouping::Day:
        // Time keys come from the report date only; no report date gives NotFilled.
        return f.reportDate ? timeKey(*f.reportDate, g) : NotFilled;
    case Grouping::None:
        break;
    }
    return TotalKey;
}

StatsTable tabulate(const std::vector<CaseFacts>& facts, const StatsQuery& q, qint64 undatedReports) {
    StatsTable t;
    t.query = q;
    t.undatedReports = undatedReports;
    // A cross table only when a second grouping is chosen; otherwise rows carry no cells.
    const bool cross = q.then != Grouping::None;

    QHash<QString, qint64> rowCounts, columnCounts;
    QHash<QString, QHash<QString, qint64>> cells;
    QHash<QString, std::vector<qint64>> days;
    QHash<QString, qint64> without;
    std::vector<qint64> allDays;
    qint64 allWithout = 0;
    qint64 total = 0;
    for (const CaseFacts& f : facts) {
        const QString row = groupOf(f, q.by);
        // Each fact stands for `weight` cases: the grouped path sets one fact per database group,
        // with its count as the weight.
        rowCounts[row] += f.weight;
        total += f.weight;
        if (cross) {
            const QString column = groupOf(f, q.then);
            columnCounts[column] += f.weight;
            cells[row][column] += f.weight;
        }
        // Uses the given day count when present, else exam-to-report days, else -1. E.g. exam
        // 2026-03-01 and report 2026-03-03 give 2; an exam after its report gives a negative
        // count, which is treated as missing.
        const qint64 d = f.days ? *f.days : f.examDate && f.reportDate ? f.examDate->daysTo(*f.reportDate) : -1;
        if (d >= 0) {
            // `weight` copies are added so the median and the 90% figure weigh each case, not each
            // group.
            days[row].insert(days[row].end(), size_t(f.weight), d);
            allDays.insert(allDays.end(), size_t(f.weight), d);
        } else {
            without[row] += f.weight;
            allWithout += f.weight;
        }
    }

    // Columns are set before rows are built, because rowOf reads each row's cells in this order.
    if (cross)
        t.columns = groupsInOrder(columnCounts, q, q.then);
    // Missing cells read as 0, so every row has one cell per column.
    auto rowOf = [&](const QString& key, qint64 count, const QHash<QString, qint64>& cellCounts,
                     std::vector<qint64>& rowDays, qint64 rowWithout) {
        StatsRow r;
        r.key = key;
        r.count = count;
        r.share = total > 0 ? double(count) / double(total) : 0;
        for (const QString& column : std::as_const(t.columns))
            r.cells.push_back(cellCounts.value(column));
        r.turnaround = turnaroundOf(rowDays);
        r.withoutTurnaround = rowWithout;
        return r;
    };
    for (const QString& key : groupsInOrder(rowCounts, q, q.by)) {
        // operator[] inserts an empty vector for a period without cases, which then gives counted
        // 0.
        std::vector<qint64>& rowDays = days[key];
        t.rows.push_back(rowOf(key, rowCounts.value(key), cells.value(key), rowDays, without.value(key)));
    }
    // The total uses the column totals as its cells and all days pooled.
    t.total = rowOf(TotalKey, total, columnCounts, allDays, allWithout);
    return t;
}

// Reads every case row, so its cost grows with the whole table, not with the period.
StatsTable computeStatsByScan(DbConnection& db, const StatsQuery& q) {
    Facts facts;
    scanInto(db, q, 0, NoId, facts);
    return tabulate(facts.inPeriod, q, facts.undatedReports);
}

namespace {
// The side table's column a grouping reads, or nothing for a time grouping and none.
QString columnOf(Grouping g) {
    // Time groupings have no column, and None is not in the table; both give an empty string,
    // which matches no column.
    for (const GroupingInfo& info : Groupings)
        if (info.grouping == g && info.column)
            return QString::fromUtf16(info.column);
    return QString();
}
} // namespace

StatsTable computeStats(DbConnection& db, const StatsQuery& q) {
    const store::IndexProgress progress = store::indexProgress(db);
    // Without in-step progress the side table is not used at all.
    if (!progress.inStep())
        return computeStatsByScan(db, q);
    // While a reindex is under way, the cases it has not reached yet are read from the case table.
    QString outsideGap;
    Params gap;
    // Ids done+1..target are kept out of the side-table query and read from the case table
    // instead, so each case is counted by one path only.
    if (!progress.complete()) {
        outsideGap = QStringLiteral(" and (病例 < ? or 病例 > ?)");
        gap = {progress.done + 1, progress.target};
    }
    Facts facts;
    // Dates are compared as yyyy-MM-dd text, which orders the same way as the dates.
    Params range{dayKey(q.from), dayKey(q.to)};
    range.insert(range.end(), gap.begin(), gap.end());
    // Counted by the database: one row for each group (the report date itself for a time grouping) and turnaround,
    // read in one run of the report-date index, which holds every column of the side table.
    const QStringList columns = GroupColumns.split(QStringLiteral(", "));
    const QStringList grouped = {columnOf(q.by), columnOf(q.then)};
    QStringList selected;
    // Ungrouped columns become the constant '' so they don't split groups; grouping by reporter
    // then modality selects 影像分类, '', 报告医师, '', ''.
    for (const QString& column : columns)
        selected << (grouped.contains(column) ? column : QStringLiteral("''"));
    const bool byDate = isTimeGrouping(q.by) || isTimeGrouping(q.then);
    // The report date is selected only for a time grouping, since otherwise it would split each
    // group by day.
    selected << (byDate ? QStringLiteral("报告日期") : QStringLiteral("''"));
    // Both dates are yyyy-MM-dd or NULL in the side table.
    const QString days = db.daysBetween(QStringLiteral("检查日期"), QStringLiteral("报告日期"));
    QStringList groupBy;
    // Positions 1 to 7 cover the six selected columns and the day count; count(*) is position 8
    // and is not grouped.
    for (int i = 1; i <= selected.size() + 1; ++i)
        groupBy << QString::number(i);
    auto c = db.select(QStringLiteral("select %1, %2, count(*) from 病例概要 where 报告日期 >= ? and 报告日期 <= ?%3 "
                                      "group by %4")
                           .arg(selected.join(u','), days, outsideGap, groupBy.join(u',')),
                       range);
    while (c->next()) {
        CaseFacts f;
        f.modality = c->value(0).value_or(QString());
        f.bodyPart = c->value(1).value_or(QString());
        f.reporter = c->value(2).value_or(QString());
        f.reviewer = c->value(3).value_or(QString());
        f.hospital = c->value(4).value_or(QString());
        if (byDate)
            f.reportDate = sideTableDate(c->value(5).value_or(QString()));
        // A NULL day count becomes -1, which tabulate counts as without turnaround.
        f.days = c->value(6) ? c->integer(6) : -1;
        f.weight = c->integer(7);
        facts.inPeriod.push_back(std::move(f));
    }
    // The cursor is released before the next statement runs on the same connection.
    c.reset();
    // Counts undated side-table rows outside the gap; undated cases inside the gap are added by
    // scanInto.
    facts.undatedReports =
        db.scalar(QStringLiteral("select count(*) from 病例概要 where 报告日期 is null%1").arg(outsideGap), gap);
    if (!progress.complete())
        scanInto(db, q, progress.done + 1, progress.target, facts);
    return tabulate(facts.inPeriod, q, facts.undatedReports);
}

std::vector<UndatedCase> undatedCases(DbConnection& db, const StatsQuery& q) {
    std::vector<UndatedCase> list;
    // Listed: an unreadable report date, or a report in the period whose exam date is unreadable
    // or later than the report.
    auto listed = [&](const UndatedCase& u) {
        const std::optional<QDate> report = search::parseCaseDate(u.reportDate);
        if (!report)
            return true;
        if (*report < q.from || *report > q.to)
            return false;
        const std::optional<QDate> exam = search::parseCaseDate(u.examDate);
        return !exam || *exam > *report;
    };
    const QString read = QStringLiteral("select id, 姓名, 检查日期, 报告日期 from %1").arg(store::schema::CaseTable);
    auto readInto = [&](const QString& sql, const Params& params) {
        auto c = db.select(sql, params);
        while (c->next()) {
            UndatedCase u{c->integer(0), c->value(1).value_or(QString()), c->value(2).value_or(QString()),
                          c->value(3).value_or(QString())};
            if (listed(u))
                list.push_back(std::move(u));
        }
    };
    const store::IndexProgress progress = store::indexProgress(db);
    // Unless the index is complete and in step, the whole case table is read and filtered here.
    if (!progress.complete() || !progress.inStep()) {
        readInto(read + QStringLiteral(" order by id"), {});
        return list;
    }
    // The side table names them; their texts as stored come from the case table.
    std::vector<qint64> ids;
    // The side table only picks candidate ids; listed() is applied again to the texts as the case
    // table stores them.
    auto c =
        db.select(QStringLiteral("select 病例 from 病例概要 where 报告日期 is null or (报告日期 >= ? and 报告日期 <= ? "
                                 "and (检查日期 is null or 检查日期 > 报告日期)) order by 病例"),
                  {dayKey(q.from), dayKey(q.to)});
    while (c->next())
        ids.push_back(c->integer(0));
    c.reset();
    // At most 500 parameters per statement: 1,234 ids are read in three statements of 500, 500 and
    // 234.
    constexpr size_t Chunk = 500;
    for (size_t first = 0; first < ids.size(); first += Chunk) {
        const size_t n = std::min(Chunk, ids.size() - first);
        QStringList marks;
        Params params;
        for (size_t i = 0; i < n; ++i) {
            marks << QStringLiteral("?");
            params.push_back(ids[first + i]);
        }
        readInto(read + QStringLiteral(" where id in (%1) order by id").arg(marks.join(u',')), params);
    }
    return list;
}

// ---- The table as text ----

namespace {

QString percent(double share) {
    // 0.1234 gives "12.3%".
    return QString::number(share * 100.0, 'f', 1) + u'%';
}

QString daysText(double days) {
    return QString::number(days, 'f', 1);
}

QStringList turnaroundCells(const StatsRow& r) {
    // With no counted days, median, 90% and share show "-", but the count without turnaround is
    // still shown.
    if (r.turnaround.counted == 0)
        return {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), QString::number(r.withoutTurnaround)};
    return {daysText(r.turnaround.median), daysText(double(r.turnaround.percentile90)),
            percent(r.turnaround.withinOneDay), QString::number(r.withoutTurnaround)};
}

QStringList rowCells(const StatsRow& r) {
    QStringList cells{r.key};
    for (qint64 c : r.cells)
        cells << QString::number(c);
    // The order must match the heading built in tableCells.
    cells << QString::number(r.count) << percent(r.share) << turnaroundCells(r);
    return cells;
}

QString csvField(const QString& text) {
    // Quoted only when a comma, quote, CR or LF is present; inner quotes are doubled, so a"b
    // becomes "a""b".
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// Columns a text takes in a terminal: East Asian wide characters take two.
int displayWidth(const QString& text) {
    // "报告" has width 4 and "CT" has width 2; tableText pads by this width, not by character count.
    int width = 0;
    for (char32_t c : text.toUcs4())
        width += (c >= 0x1100 && (c <= 0x115F || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                                  (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                                  (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000))
                     ? 2
                     : 1;
    return width;
}

} // namespace

QList<QStringList> tableCells(const StatsTable& t) {
    QStringList heading{groupingTitle(t.query.by)};
    heading << t.columns;
    heading << QStringLiteral("病例数") << QStringLiteral("占比") << QStringLiteral("周转中位数(天)")
            << QStringLiteral("周转90%分位(天)") << QStringLiteral("≤1天占比") << QStringLiteral("未计周转");
    // Heading first, then the groups, then the total row last.
    QList<QStringList> cells{heading};
    for (const StatsRow& r : t.rows)
        cells << rowCells(r);
    cells << rowCells(t.total);
    return cells;
}

QString tableTitle(const StatsTable& t) {
    QString by = groupingTitle(t.query.by);
    if (t.query.then != Grouping::None)
        by += QStringLiteral(" × ") + groupingTitle(t.query.then);
    return QStringLiteral("工作量统计 %1 至 %2 按%3").arg(dayKey(t.query.from), dayKey(t.query.to), by);
}

QStringList tableNotes(const StatsTable& t) {
    QStringList notes;
    notes << QStringLiteral("报告日期无法识别的病例（不计入上表）：%1").arg(t.undatedReports);
    if (t.total.withoutTurnaround > 0)
        notes << QStringLiteral("检查日期无法识别或晚于报告日期、未计周转的病例：%1").arg(t.total.withoutTurnaround);
    return notes;
}

QByteArray tableCsv(const StatsTable& t) {
    QString text = csvField(tableTitle(t)) + QStringLiteral("\r\n");
    for (const QStringList& row : tableCells(t)) {
        QStringList fields;
        for (const QString& cell : row)
            fields << csvField(cell);
        text += fields.join(u',') + QStringLiteral("\r\n");
    }
    for (const QString& note : tableNotes(t))
        text += csvField(note) + QStringLiteral("\r\n");
    // Lines end in CRLF; the UTF-8 byte-order mark goes in front of the title.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString tableText(const StatsTable& t) {
    const QList<QStringList> cells = tableCells(t);
    std::vector<int> widths;
    // Each column is as wide as its widest cell, heading included.
    for (const QStringList& row : cells)
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (size_t(i) >= widths.size())
                widths.push_back(0);
            widths[size_t(i)] = std::max(widths[size_t(i)], displayWidth(row[i]));
        }
    QString text = tableTitle(t) + u'\n';
    for (const QStringList& row : cells) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            const QString pad(widths[size_t(i)] - displayWidth(row[i]), u' ');
            // The group left-aligned, the figures right-aligned.
            line += i == 0 ? row[i] + pad : QStringLiteral("  ") + pad + row[i];
        }
        text += line + u'\n';
    }
    for (const QString& note : tableNotes(t))
        text += note + u'\n';
    return text;
}

std::pair<QDate, QDate> quickPeriod(QuickPeriod p, const QDate& today) {
    const QDate monthStart(today.year(), today.month(), 1);
    switch (p) {
    case QuickPeriod::ThisMonth:
        return {monthStart, today};
    case QuickPeriod::LastMonth:
        // From 2026-03-15 this gives 2026-02-01 to 2026-02-28.
        return {monthStart.addMonths(-1), monthStart.addDays(-1)};
    case QuickPeriod::ThisQuarter:
        // Quarter start: month 5 gives (4/3)*3+1 = 4, so April 1.
        return {QDate(today.year(), (today.month() - 1) / 3 * 3 + 1, 1), today};
    case QuickPeriod::ThisYear:
        return {QDate(today.year(), 1, 1), today};
    case QuickPeriod::LastYear:
        return {QDate(today.year() - 1, 1, 1), QDate(today.year() - 1, 12, 31)};
    }
    // Reached only for a value not handled by the switch.
    return {today, today};
}

} // namespace rs::stats
