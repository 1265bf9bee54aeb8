#pragma once

// Department statistics: the cases of a report-date period counted per group (reporting or reviewing physician,
// modality, body part, hospital, or month, ISO week or day), optionally split by a second grouping as a cross table,
// with totals, shares and the report turnaround (report date minus examination date, in days) per group.
//
// The figures are read from the side table of normalized dates and grouping columns (search/search_tables.h), which
// a period reads through its report-date index without touching the findings; while that table is not complete or
// not in step with the cases, from the case table itself. Both roads hand the same facts to one tabulation, so the
// window, the admin tool and the exports show the same table.

#include "store/connection.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace rs::stats {

enum class Grouping { None, Reporter, Reviewer, Modality, BodyPart, Hospital, Month, Week, Day };

// The groupings offered, in the order the window lists them (None left out).
std::vector<Grouping> groupings();
// Its column heading ("报告医师", "月份", …).
QString groupingTitle(Grouping g);
// Its name on the admin tool's command line ("physician", "reviewer", "modality", "body-part", "hospital",
// "month", "week", "day"), and back; nothing for any other text.
QString groupingOption(Grouping g);
std::optional<Grouping> groupingFromOption(const QString& option);
bool isTimeGrouping(Grouping g);

// What every empty grouping column and the placeholders the program writes ("--", "x") count as.
inline const QString NotFilled = QStringLiteral("未填写");

struct StatsQuery {
    QDate from, to; // the report dates counted, both included
    Grouping by = Grouping::Reporter;
    Grouping then = Grouping::None; // the second grouping: the cross table's columns
};

// What the statistics know of one case, or of `weight` cases alike in everything the query asks.
struct CaseFacts {
    std::optional<QDate> examDate, reportDate;
    QString modality, bodyPart, reporter, reviewer, hospital;
    qint64 weight = 1;
    // The turnaround in days as the database counted it (negative: none), in place of the two dates.
    std::optional<qint64> days;
};

// Turnaround of a group's cases whose examination date is read and not after the report date.
struct Turnaround {
    qint64 counted = 0;      // cases with a turnaround
    double median = 0;       // days; the mean of the two middle values for an even count
    qint64 percentile90 = 0; // days: the smallest value at least 90 % of the cases do not exceed
    double withinOneDay = 0; // share (0 to 1) of the counted cases reported within one day
};

struct StatsRow {
    QString key; // the group (a name, NotFilled, 2026-01, 2026-W02, 2026-01-05)
    qint64 count = 0;
    std::vector<qint64> cells; // per column of a cross table
    double share = 0;          // of the period's cases (0 to 1)
    Turnaround turnaround;
    qint64 withoutTurnaround = 0; // examination date unreadable or after the report date
};

struct StatsTable {
    StatsQuery query;
    QStringList columns;        // the second grouping's groups (empty without one)
    std::vector<StatsRow> rows; // by count, most first (NotFilled last), or in time order for a time grouping
    StatsRow total;             // key "合计"
    // Cases whose report date cannot be read: they belong to no period and are counted apart (in the whole
    // archive), never dropped silently; undatedCases() lists them.
    qint64 undatedReports = 0;
};

// What is wrong with the query, as the message a user reads ("起始日期不能晚于终止日期。"), or empty.
QString queryProblem(const StatsQuery& query);

// The statistics of the query's period. Throws store::DbError.
StatsTable computeStats(store::DbConnection& db, const StatsQuery& query);
// The same by reading the case table row by row (the road taken while the side table is not in step, and the
// measure it is compared with).
StatsTable computeStatsByScan(store::DbConnection& db, const StatsQuery& query);
// The table of those facts: the one tabulation behind both.
StatsTable tabulate(const std::vector<CaseFacts>& facts, const StatsQuery& query, qint64 undatedReports);
// The group of a case by one grouping ("未填写" for an empty or placeholder column).
QString groupOf(const CaseFacts& facts, Grouping g);

// A case whose report date (or, within the period, examination date) cannot be read.
struct UndatedCase {
    qint64 id = 0;
    QString name, examDate, reportDate;
};
// Every case whose report date cannot be read, and the cases of the period whose examination date cannot be read
// or lies after the report date, by number.
std::vector<UndatedCase> undatedCases(store::DbConnection& db, const StatsQuery& query);

// The table as the window shows it and the admin tool prints it: the heading row, then a row per group and the
// total; counts as integers, shares as percentages with one decimal ("12.5%"), days (the median and the 90th
// percentile alike) with one decimal ("-" where no case has a turnaround).
QList<QStringList> tableCells(const StatsTable& table);
// Heading above the table: "工作量统计 2026-01-01 至 2026-01-31 按报告医师 × 影像分类".
QString tableTitle(const StatsTable& table);
// The lines below the table (the cases counted apart).
QStringList tableNotes(const StatsTable& table);
// The title, the cells and the notes as CSV (UTF-8 with a byte order mark, CRLF, fields quoted where needed).
QByteArray tableCsv(const StatsTable& table);
// The title, the cells in aligned columns and the notes, for a terminal.
QString tableText(const StatsTable& table);

// The periods the window offers, relative to today: 本月, 上月, 本季度, 本年, 去年.
enum class QuickPeriod { ThisMonth, LastMonth, ThisQuarter, ThisYear, LastYear };
std::pair<QDate, QDate> quickPeriod(QuickPeriod p, const QDate& today);

} // namespace rs::stats
