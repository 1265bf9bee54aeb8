/*
 * The statistics window: the user picks a report-date period (a quick choice or two typed dates)
 * and one or two groupings, and compute() builds the table with computeStats on the opened
 * database. The result is shown as a table beside a chart, and can be exported, drawn to PDF,
 * printed, or used to list the undated cases. compute() is the only writer of m_table and
 * m_computed. Every export, print and listing first runs compute() when nothing has been computed
 * yet, so each works on the last computed table. drawPage is shared by the page PDF and printing.
 * showStatsWindow keeps one window per owner and recomputes it each time the window is opened
 * again.
 */
#include "stats/stats_window.h"

#include "common/clock.h"
#include "print/report_printer.h"
#include "search/index_terms.h"
#include "stats/stats_export.h"
#include "store/database.h"
#include "store/db_error.h"
#include "widgets/message_box.h"
#include "widgets/window_look.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

namespace rs::stats {

namespace {

// One chooser is shared by every StatsWindow through this function-local static. While it is set
// (setSavePathChooser), askSavePath asks it for the path instead of opening the file dialog. In
// its default state the test in askSavePath fails, so the dialog is used.
StatsWindow::SavePathChooser& savePathChooser() {
    static StatsWindow::SavePathChooser chooser;
    return chooser;
}

// The quick periods in the order the combo box lists them. Each item stores its enum as int data,
// so choosePeriod and compute find a period by its data rather than by its index.
const std::pair<QuickPeriod, const char16_t*> QuickPeriods[] = {
    {QuickPeriod::ThisMonth, u"本月"}, {QuickPeriod::LastMonth, u"上月"}, {QuickPeriod::ThisQuarter, u"本季度"},
    {QuickPeriod::ThisYear, u"本年"},  {QuickPeriod::LastYear, u"去年"},
};

// Gives the period as "2026-01-01至2026-01-31", with no spaces. It is used in the suggested file
// names and as the date field for PDF paths.
QString periodText(const StatsTable& t) {
    return t.query.from.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("至") +
           t.query.to.toString(QStringLiteral("yyyy-MM-dd"));
}

// The first day of a time grouping's period ("2026-11", "2026-W45", "2026-11-05").
QDate periodStart(const QString& key, Grouping g) {
    // The year is read from the first four characters of the key. A month key takes the month from
    // characters 5–6. A week key takes the week number from character 6 on. A day key is parsed
    // whole.
    const int year = QStringView(key).left(4).toInt();
    if (g == Grouping::Month)
        return QDate(year, QStringView(key).mid(5, 2).toInt(), 1);
    if (g == Grouping::Week) {
        // ISO week 1 is the week of 4 January.
        const QDate jan4(year, 1, 4);
        // Example "2026-W02": 4 January 2026 is a Sunday (dayOfWeek 7), so the result is Jan 4 +
        // (1 − 7 + 7·1) days = Monday 5 January 2026.
        return jan4.addDays(1 - jan4.dayOfWeek() + 7 * (QStringView(key).mid(6).toInt() - 1));
    }
    return QDate::fromString(key, QStringLiteral("yyyy-MM-dd"));
}

// Uses the report printer's font at the given point size, so the chart's text matches the printed
// reports.
QFont chartFont(int pointSize) {
    return print::reportFont(pointSize);
}

// The chart's least width: on a narrow screen the table keeps its columns whole before the chart its width.
constexpr int ChartLeastWidth = 300;

QPushButton* button(QWidget* parent, const QString& name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

} // namespace

// Only builds and wires the widgets; nothing is computed here. showStatsWindow starts the first
// computation by choosing the current month.
StatsWindow::StatsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("StatsWindow"));
    setWindowTitle(QStringLiteral("工作量统计"));
    setFont(windowFont(10.5));
    closeOnEscape(this);

    m_period = new QComboBox(this);
    m_period->setObjectName(QStringLiteral("periodBox"));
    for (const auto& [period, text] : QuickPeriods)
        m_period->addItem(QString::fromUtf16(text), int(period));
    // The period box starts with no item selected, so dates the user types are not shown as one of
    // the quick periods.
    m_period->setCurrentIndex(-1);
    m_from = new QLineEdit(this);
    m_from->setObjectName(QStringLiteral("fromEdit"));
    m_to = new QLineEdit(this);
    m_to->setObjectName(QStringLiteral("toEdit"));
    for (QLineEdit* e : {m_from, m_to})
        e->setPlaceholderText(QStringLiteral("例如 2026-01-05"));
    m_by = new QComboBox(this);
    m_by->setObjectName(QStringLiteral("byBox"));
    m_then = new QComboBox(this);
    m_then->setObjectName(QStringLiteral("thenBox"));
    // The second grouping's box leads with "无" (Grouping::None), so it starts with no cross table.
    // The first box has no such item because groupings() leaves None out.
    m_then->addItem(QStringLiteral("无"), int(Grouping::None));
    for (Grouping g : groupings()) {
        m_by->addItem(groupingTitle(g), int(g));
        m_then->addItem(groupingTitle(g), int(g));
    }
    m_count = button(this, QStringLiteral("countButton"), QStringLiteral("统计"));

    m_tableView = new QTableWidget(this);
    m_tableView->setObjectName(QStringLiteral("statsTable"));
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->verticalHeader()->hide();
    // This empty chart is only a placeholder: showChart puts a new chart in the view on every
    // computation.
    m_chartView = new QChartView(new QChart, this);
    m_chartView->setObjectName(QStringLiteral("statsChart"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    // fitTable keeps this least width for the chart when it widens the table.
    m_chartView->setMinimumSize(ChartLeastWidth, 320);
    m_notes = new QLabel(this);
    m_notes->setObjectName(QStringLiteral("notesLabel"));
    m_notes->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("报告日期"), this));
    top->addWidget(m_period);
    top->addWidget(m_from);
    top->addWidget(new QLabel(QStringLiteral("至"), this));
    top->addWidget(m_to);
    top->addSpacing(12);
    top->addWidget(new QLabel(QStringLiteral("分组"), this));
    top->addWidget(m_by);
    top->addWidget(new QLabel(QStringLiteral("再按"), this));
    top->addWidget(m_then);
    top->addWidget(m_count);
    top->addStretch();

    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_tableView);
    splitter->addWidget(m_chartView);
    // Equal halves until the window is shown; after that, fitTable sizes the table to its columns.
    splitter->setSizes({640, 640});

    auto* bottom = new QHBoxLayout;
    QPushButton* undated = button(this, QStringLiteral("undatedButton"), QStringLiteral("列出日期无法识别的病例"));
    QPushButton* xlsx = button(this, QStringLiteral("xlsxButton"), QStringLiteral("导出XLSX"));
    QPushButton* csv = button(this, QStringLiteral("csvButton"), QStringLiteral("导出CSV"));
    QPushButton* png = button(this, QStringLiteral("pngButton"), QStringLiteral("图表存为PNG"));
    QPushButton* chartPdf = button(this, QStringLiteral("chartPdfButton"), QStringLiteral("图表存为PDF"));
    QPushButton* pagePdf = button(this, QStringLiteral("pdfButton"), QStringLiteral("存为PDF"));
    QPushButton* print = button(this, QStringLiteral("printButton"), QStringLiteral("打印"));
    QPushButton* close = button(this, QStringLiteral("closeButton"), QStringLiteral("关闭"));
    bottom->addWidget(undated);
    bottom->addStretch();
    for (QPushButton* b : {xlsx, csv, png, chartPdf, pagePdf, print, close})
        bottom->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_notes);
    layout->addLayout(bottom);
    resize(1280, 680);

    // activated fires only when the user picks an item, not when the code sets the index. So the
    // index changes made in choosePeriod and compute do not loop back here.
    connect(m_period, &QComboBox::activated, this,
            [this](int index) { choosePeriod(QuickPeriod(m_period->itemData(index).toInt())); });
    connect(m_by, &QComboBox::activated, this, [this] { compute(); });
    connect(m_then, &QComboBox::activated, this, [this] { compute(); });
    connect(m_count, &QPushButton::clicked, this, [this] { compute(); });
    for (QLineEdit* e : {m_from, m_to}) {
        // textEdited fires only on the user's typing, not on setText. Typing clears the quick
        // choice, while choosePeriod filling the edits keeps it.
        connect(e, &QLineEdit::textEdited, this, [this] { m_period->setCurrentIndex(-1); });
        connect(e, &QLineEdit::returnPressed, this, [this] { compute(); });
    }
    connect(undated, &QPushButton::clicked, this, &StatsWindow::showUndated);
    connect(xlsx, &QPushButton::clicked, this, &StatsWindow::exportXlsx);
    connect(csv, &QPushButton::clicked, this, &StatsWindow::exportCsv);
    connect(png, &QPushButton::clicked, this, &StatsWindow::saveChartPng);
    connect(chartPdf, &QPushButton::clicked, this, &StatsWindow::saveChartPdf);
    connect(pagePdf, &QPushButton::clicked, this, &StatsWindow::savePagePdf);
    connect(print, &QPushButton::clicked, this, &StatsWindow::printPage);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

StatsWindow::~StatsWindow() = default;

void StatsWindow::setSavePathChooser(SavePathChooser chooser) {
    savePathChooser() = std::move(chooser);
}

QChart* StatsWindow::chart() const {
    return m_chartView->chart();
}

// Selects the period's item, writes both dates as yyyy-MM-dd relative to today() and computes.
// showStatsWindow uses it for a window's first table.
void StatsWindow::choosePeriod(QuickPeriod period) {
    for (int i = 0; i < m_period->count(); ++i)
        if (m_period->itemData(i).toInt() == int(period))
            m_period->setCurrentIndex(i);
    const auto [from, to] = quickPeriod(period, today());
    m_from->setText(from.toString(QStringLiteral("yyyy-MM-dd")));
    m_to->setText(to.toString(QStringLiteral("yyyy-MM-dd")));
    compute();
}

// Returns false after a warning when a date cannot be read, the query has a problem, or the
// database throws DbError. In those cases m_table and m_computed stay as they were, so the exports
// keep using the last table.
bool StatsWindow::compute() {
    StatsQuery query;
    // Both dates go through the same parser the search uses for case dates. An empty or unreadable
    // edit gives nothing and stops here.
    const std::optional<QDate> from = search::parseCaseDate(m_from->text());
    const std::optional<QDate> to = search::parseCaseDate(m_to->text());
    if (!from || !to) {
        MessageBox::warning(this, QStringLiteral("请填写起止日期（如 2026-01-05）。"));
        return false;
    }
    query.from = *from;
    query.to = *to;
    // A quick choice stays shown only while the dates are its own.
    if (m_period->currentIndex() >= 0 &&
        quickPeriod(QuickPeriod(m_period->currentData().toInt()), today()) != std::pair{*from, *to})
        m_period->setCurrentIndex(-1);
    // The combo boxes' item data hold the Grouping values as int. Whether the two groupings may be
    // the same is left to queryProblem.
    query.by = Grouping(m_by->currentData().toInt());
    query.then = Grouping(m_then->currentData().toInt());
    if (const QString problem = queryProblem(query); !problem.isEmpty()) {
        MessageBox::warning(this, problem);
        return false;
    }
    try {
        // Only DbError is caught and shown to the user. Any other exception passes on to the
        // caller.
        m_table = computeStats(store::OpenDatabase(), query);
    } catch (const store::DbError& e) {
        MessageBox::warning(this, QStringLiteral("统计失败：") + e.userMessage());
        return false;
    }
    // Once a table exists, saveTable, saveChartPng, savePdf, printPage and showUndated no longer
    // recompute before acting.
    m_computed = true;
    showTable();
    showChart();
    return true;
}

// The first row of tableCells() becomes the column headings and the rest become table rows. The
// last row is the total, drawn bold. The group column is left-aligned and the figures
// right-aligned.
void StatsWindow::showTable() {
    const QList<QStringList> cells = tableCells(m_table);
    m_tableView->clear();
    // cells.first() is read as the heading row, so this relies on tableCells() always giving at
    // least that row.
    m_tableView->setColumnCount(int(cells.first().size()));
    m_tableView->setHorizontalHeaderLabels(cells.first());
    m_tableView->setRowCount(int(cells.size() - 1));
    QFont bold = m_tableView->font();
    bold.setBold(true);
    for (qsizetype r = 1; r < cells.size(); ++r)
        for (qsizetype c = 0; c < cells[r].size(); ++c) {
            auto* item = new QTableWidgetItem(cells[r][c]);
            if (c > 0)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (r == cells.size() - 1)
                item->setFont(bold);
            m_tableView->setItem(int(r - 1), int(c), item);
        }
    // Columns are sized to their contents before fitTable, because fitTable adds up those widths.
    m_tableView->resizeColumnsToContents();
    fitTable();
    // The notes are joined with a Chinese semicolon into one wrapping label.
    m_notes->setText(tableNotes(m_table).join(QStringLiteral("；")));
}

// Returns early while the window is hidden, because the splitter's sizes only mean something once
// it is shown; showEvent and resizeEvent call it again then. Example: with both panes 1280 wide
// and the chart's least width 300, columns needing 500 give 500/780. Columns needing 1200 give
// 980/300.
void StatsWindow::fitTable() {
    // The table as wide as its columns, up to the last, as far as the chart keeps its least width; the chart takes
    // the rest.
    auto* splitter = qobject_cast<QSplitter*>(m_tableView->parentWidget());
    if (!splitter || !isVisible() || m_tableView->columnCount() == 0)
        return;
    const QList<int> sizes = splitter->sizes();
    const int both = sizes.value(0) + sizes.value(1);
    // Two frame widths plus a vertical scroll bar's width, so the last column stays visible when
    // the scroll bar appears.
    int needed = 2 * m_tableView->frameWidth() + m_tableView->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < m_tableView->columnCount(); ++c)
        needed += m_tableView->columnWidth(c);
    // If the table's share comes out zero or negative (the panes narrower than the chart's least
    // width), the sizes are left as they are.
    const int table = std::min(needed, both - m_chartView->minimumWidth());
    if (table > 0)
        splitter->setSizes({table, both - table});
}

// The table can first be fitted only now that the window is visible.
void StatsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitTable();
}

// After a resize the table keeps its fitted width and the chart takes up the change.
void StatsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitTable();
}

// Builds a whole new chart from m_table. setChart releases the view's previous chart without
// deleting it, so the old one is deleted after the swap.
void StatsWindow::showChart() {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    // The window's title already says what it counts: the chart's names the period and the grouping.
    chart->setTitle(tableTitle(m_table).section(u' ', 1));
    chart->setTitleFont(chartFont(10));
    chart->legend()->setFont(chartFont(9));
    const bool cross = m_table.query.then != Grouping::None;
    // There is a legend only for a cross table, where the series or bar sets are the second
    // grouping's groups.
    chart->legend()->setVisible(cross);

    QStringList categories;
    for (const StatsRow& r : m_table.rows)
        categories << r.key;
    // The highest point: a group's count (a stacked bar's height too), or a line's highest point.
    qint64 highest = 0;
    // For lines over time in a cross table, each cell is a point of its own. In every other chart,
    // the row's count is taken as the bar's height.
    for (const StatsRow& r : m_table.rows) {
        if (cross && isTimeGrouping(m_table.query.by))
            for (qint64 c : r.cells)
                highest = std::max(highest, c);
        else
            highest = std::max(highest, r.count);
    }

    auto* yAxis = new QValueAxis;
    yAxis->setLabelsFont(chartFont(9));
    yAxis->setLabelFormat(QStringLiteral("%d"));
    // Adds 10 % headroom rounded up, with at least 0–4. For example, 37 gives 0–41 before
    // applyNiceNumbers rounds the range, and an empty table gives 0–4.
    yAxis->setRange(0, std::max<qint64>(4, qint64(std::ceil(double(highest) * 1.1))));
    yAxis->applyNiceNumbers();
    chart->addAxis(yAxis, Qt::AlignLeft);

    if (isTimeGrouping(m_table.query.by)) {
        // A line over time (each period at its first day), the period's cases or one line per group of the second
        // grouping; a time axis keeps its labels readable over years of days.
        auto* xAxis = new QDateTimeAxis;
        xAxis->setLabelsFont(chartFont(9));
        xAxis->setFormat(m_table.query.by == Grouping::Month ? QStringLiteral("yyyy-MM") : QStringLiteral("MM-dd"));
        // One tick per period, kept between 2 and 8: three months give 3 ticks and a month of days
        // gives 8.
        xAxis->setTickCount(int(std::clamp<size_t>(m_table.rows.size(), 2, 8)));
        std::vector<qreal> at;
        // Each period is placed at midnight (local time) of its first day, as milliseconds since
        // the epoch.
        for (const StatsRow& r : m_table.rows)
            at.push_back(qreal(QDateTime(periodStart(r.key, m_table.query.by), QTime(0, 0)).toMSecsSinceEpoch()));
        const qreal day = 24.0 * 3600 * 1000;
        // A single period gets a day on either side, so the axis does not span zero time.
        if (!at.empty())
            xAxis->setRange(QDateTime::fromMSecsSinceEpoch(qint64(at.front() - (at.size() == 1 ? day : 0))),
                            QDateTime::fromMSecsSinceEpoch(qint64(at.back() + (at.size() == 1 ? day : 0))));
        // Day or week labels in MM-dd would repeat across years, so a period spanning years shows
        // full dates.
        if (m_table.query.from.year() != m_table.query.to.year() && m_table.query.by != Grouping::Month)
            xAxis->setFormat(QStringLiteral("yyyy-MM-dd"));
        chart->addAxis(xAxis, Qt::AlignBottom);
        // A cross table gets one line per column of the second grouping; otherwise there is one
        // line of the period's case counts.
        const qsizetype lines = cross ? m_table.columns.size() : 1;
        for (qsizetype l = 0; l < lines; ++l) {
            auto* line = new QLineSeries;
            line->setName(cross ? m_table.columns[l] : QStringLiteral("病例数"));
            // Points are marked for up to 62 periods, about two months of days.
            line->setPointsVisible(m_table.rows.size() <= 62);
            // Each row's cells are indexed by the line's column, so every row needs as many cells
            // as there are columns.
            for (size_t i = 0; i < m_table.rows.size(); ++i)
                line->append(at[i], double(cross ? m_table.rows[i].cells[size_t(l)] : m_table.rows[i].count));
            chart->addSeries(line);
            line->attachAxis(xAxis);
            line->attachAxis(yAxis);
        }
        QChart* old = m_chartView->chart();
        m_chartView->setChart(chart);
        delete old;
        return;
    }

    auto* xAxis = new QBarCategoryAxis;
    xAxis->append(categories);
    xAxis->setLabelsFont(chartFont(9));
    // With more than 12 groups the labels are turned upright so they do not overlap.
    if (categories.size() > 12)
        xAxis->setLabelsAngle(-90);
    chart->addAxis(xAxis, Qt::AlignBottom);
    if (cross) {
        // Bars per group, stacked by the second grouping.
        auto* series = new QStackedBarSeries;
        for (qsizetype c = 0; c < m_table.columns.size(); ++c) {
            auto* set = new QBarSet(m_table.columns[c]);
            for (const StatsRow& r : m_table.rows)
                set->append(double(r.cells[size_t(c)]));
            series->append(set);
        }
        chart->addSeries(series);
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
    } else {
        auto* series = new QBarSeries;
        auto* set = new QBarSet(QStringLiteral("病例数"));
        for (const StatsRow& r : m_table.rows)
            set->append(double(r.count));
        series->append(set);
        // Counts are written on the bars only for up to 20 groups.
        series->setLabelsVisible(m_table.rows.size() <= 20);
        chart->addSeries(series);
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
    }
    QChart* old = m_chartView->chart();
    m_chartView->setChart(chart);
    delete old;
}

// Renders the view's whole viewport into an image of the given size on a white background.
// saveChartPng passes twice the viewport's size, so the proportions are kept at double resolution.
QImage StatsWindow::chartImage(const QSize& size) const {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    m_chartView->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)), m_chartView->viewport()->rect());
    return image;
}

// Unlike chartImage, this keeps the aspect ratio inside any target rectangle.
void StatsWindow::renderChart(QPainter& painter, const QRectF& within) const {
    // The chart as the window shows it, as large as fits, centred.
    const QRect source = m_chartView->viewport()->rect();
    // Example: a 600×400 viewport in an 800×800 area is drawn at 800×533.3, starting 133.3 down so
    // that it is centred.
    QSizeF size = QSizeF(source.size()).scaled(within.size(), Qt::KeepAspectRatio);
    const QRectF target(within.center() - QPointF(size.width() / 2, size.height() / 2), size);
    m_chartView->render(&painter, target, source);
}

// Draws the title, the table, the notes and the chart on a paged device, starting new pages as
// needed. It answers false when painting cannot begin, and otherwise what ending the painter
// answers. Both the page PDF and printing use it.
bool StatsWindow::drawPage(QPagedPaintDevice& device) const {
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const QRectF page = painter.viewport();
    // Each column gets two units of padding and a one-unit gap before the next.
    const double unit = page.width() / 180.0; // the page's width is about 180 mm inside the margins
    double y = 0;
    QFont title = print::reportFont(14);
    title.setBold(true);
    painter.setFont(title);
    const double titleHeight = QFontMetricsF(title, &device).height();
    painter.drawText(QRectF(0, y, page.width(), titleHeight * 1.5), Qt::AlignHCenter | Qt::AlignVCenter,
                     tableTitle(m_table));
    y += titleHeight * 2;

    // The table: the group's column wider, the figures right-aligned.
    const QList<QStringList> cells = tableCells(m_table);
    QFont body = print::reportFont(9);
    painter.setFont(body);
    const QFontMetricsF metrics(body, &device);
    const double rowHeight = metrics.height() * 1.4;
    // Each column as wide as its widest text (bold, as the heading and the total are), all narrowed alike where
    // the page is too narrow for them.
    QFont bodyBold = body;
    bodyBold.setBold(true);
    const QFontMetricsF boldMetrics(bodyBold, &device);
    // The number of columns comes from the heading row; cells beyond it in other rows are ignored.
    std::vector<double> widths(size_t(cells.first().size()), 0.0);
    for (const QStringList& row : cells)
        for (qsizetype c = 0; c < row.size() && size_t(c) < widths.size(); ++c)
            widths[size_t(c)] = std::max(widths[size_t(c)], boldMetrics.horizontalAdvance(row[c]) + 2 * unit);
    double total = 0;
    for (double w : widths)
        total += w;
    // Every column is narrowed by the same factor. For example, 240 wide on a 180-wide page scales
    // each column by 0.75.
    if (total > page.width())
        for (double& w : widths)
            w *= page.width() / total;
    // A row that would cross the page's bottom starts a new page at the top. Rows are never split
    // between pages.
    auto drawRow = [&](const QStringList& row, bool bold) {
        if (y + rowHeight > page.height()) {
            device.newPage();
            y = 0;
        }
        painter.setFont(bold ? bodyBold : body);
        double x = 0;
        for (int c = 0; c < row.size(); ++c) {
            const double w = widths[size_t(c)];
            // Text too long for its narrowed column is cut with an ellipsis, leaving the one-unit
            // gap free.
            const QString text = (bold ? boldMetrics : metrics).elidedText(row[c], Qt::ElideRight, w - unit);
            painter.drawText(QRectF(x, y, w - unit, rowHeight),
                             (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, text);
            x += w;
        }
        y += rowHeight;
        // The heading and the total are the bold rows, and each is underlined across the page.
        if (bold)
            painter.drawLine(QPointF(0, y), QPointF(page.width(), y));
    };
    for (qsizetype r = 0; r < cells.size(); ++r)
        drawRow(cells[r], r == 0 || r == cells.size() - 1);
    painter.setFont(body);
    for (const QString& note : tableNotes(m_table)) {
        painter.drawText(QRectF(0, y, page.width(), rowHeight), Qt::AlignLeft | Qt::AlignVCenter, note);
        y += rowHeight;
    }

    // The chart below, on a page of its own when too little room is left.
    const double chartHeight = page.width() * 0.6;
    // The chart is 0.6 of the page's width tall. It goes to a new page unless it fits below the
    // notes with a row's gap above it.
    if (y + chartHeight + rowHeight > page.height()) {
        device.newPage();
        y = 0;
    } else {
        y += rowHeight;
    }
    renderChart(painter, QRectF(0, y, page.width(), chartHeight));
    return painter.end();
}

// Suggests a file in the documents folder, or in the home folder when there is none. The answer is
// empty when the user cancels.
QString StatsWindow::askSavePath(const QString& suffix, const QString& filter) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    // For example "工作量统计-2026-01-01至2026-01-31.xlsx".
    const QString suggested =
        QDir(folder).filePath(QStringLiteral("工作量统计-%1.%2").arg(periodText(m_table), suffix));
    if (const SavePathChooser& chooser = savePathChooser())
        return chooser(this, suggested, filter);
    return QFileDialog::getSaveFileName(this, QStringLiteral("保存"), suggested, filter);
}

void StatsWindow::exportXlsx() {
    saveTable(QStringLiteral("xlsx"), QStringLiteral("Excel 工作簿 (*.xlsx)"), writeXlsx);
}

void StatsWindow::exportCsv() {
    saveTable(QStringLiteral("csv"), QStringLiteral("CSV 文件 (*.csv)"), writeCsv);
}

// Computes first if no table exists yet, then asks for a path (an empty path stops here). The
// writer answers empty on success or with the message shown to the user.
void StatsWindow::saveTable(const QString& suffix, const QString& filter,
                            QString (*write)(const StatsTable&, const QString&)) {
    if (!m_computed && !compute())
        return;
    const QString path = askSavePath(suffix, filter);
    if (path.isEmpty())
        return;
    if (const QString problem = write(m_table, path); !problem.isEmpty()) {
        MessageBox::warning(this, problem);
        return;
    }
    MessageBox::information(this, QStringLiteral("统计表已保存为“%1”。").arg(QDir::toNativeSeparators(path)));
}

void StatsWindow::saveChartPng() {
    if (!m_computed && !compute())
        return;
    const QString path = askSavePath(QStringLiteral("png"), QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    // Saved at twice the size of the chart on screen, so the PNG is sharper than the window.
    if (!chartImage(m_chartView->viewport()->size() * 2).save(path, "PNG")) {
        MessageBox::warning(this, QStringLiteral("无法写入文件 %1。").arg(QDir::toNativeSeparators(path)));
        return;
    }
    MessageBox::information(this, QStringLiteral("图表已保存为“%1”。").arg(QDir::toNativeSeparators(path)));
}

// The name and the period are passed to the printer module's PDF path dialog as report fields.
// savedText must contain %1 for the path.
void StatsWindow::savePdf(const QString& name, const QPageLayout& layout,
                          const std::function<bool(QPagedPaintDevice&)>& draw, const QString& savedText) {
    if (!m_computed && !compute())
        return;
    print::ReportFields fields;
    fields.name = name;
    fields.reportDate = periodText(m_table);
    // An empty path means the user cancelled, and nothing is written.
    const QString path = print::askPdfPath(this, fields);
    if (path.isEmpty())
        return;
    QPdfWriter writer(path);
    writer.setTitle(tableTitle(m_table));
    writer.setPageLayout(layout);
    if (!draw(writer)) {
        MessageBox::warning(this, QStringLiteral("无法写入文件 %1。").arg(QDir::toNativeSeparators(path)));
        return;
    }
    MessageBox::information(this, savedText.arg(QDir::toNativeSeparators(path)));
}

void StatsWindow::saveChartPdf() {
    // The chart alone, as large as fits on landscape A4 inside 12-point margins.
    savePdf(
        QStringLiteral("工作量统计图"),
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(12, 12, 12, 12), QPageLayout::Point),
        [this](QPagedPaintDevice& device) {
            QPainter painter;
            if (!painter.begin(&device))
                return false;
            renderChart(painter, painter.viewport());
            return painter.end();
        },
        QStringLiteral("图表已保存为PDF文件“%1”。"));
}

void StatsWindow::savePagePdf() {
    // The same page layout as printPage, so the saved PDF matches the printout.
    savePdf(
        QStringLiteral("工作量统计"), print::pageLayoutFor(print::Paper::A4),
        [this](QPagedPaintDevice& device) { return drawPage(device); }, QStringLiteral("统计表已保存为PDF文件“%1”。"));
}

void StatsWindow::printPage() {
    if (!m_computed && !compute())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(print::pageLayoutFor(print::Paper::A4));
    printer.setDocName(tableTitle(m_table));
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A failure is reported when drawing fails or the printer reports an error state afterwards.
    if (!drawPage(printer) || printer.printerState() == QPrinter::Error)
        MessageBox::warning(this, adminlog::Failure::PrintFailed, QStringLiteral("打印失败：打印机没有接受统计表。"));
}

// Lists the cases for the last computed query (m_table.query), not for dates edited since. The
// listing window is made once as a direct child and refilled on every call.
void StatsWindow::showUndated() {
    if (!m_computed && !compute())
        return;
    std::vector<UndatedCase> list;
    try {
        list = undatedCases(store::OpenDatabase(), m_table.query);
    } catch (const store::DbError& e) {
        MessageBox::warning(this, QStringLiteral("读取失败：") + e.userMessage());
        return;
    }
    // Only direct children are searched, so the window is found again by its object name.
    auto* window = findChild<QWidget*>(QStringLiteral("UndatedCasesWindow"), Qt::FindDirectChildrenOnly);
    if (!window) {
        window = new QWidget(this, Qt::Window);
        window->setObjectName(QStringLiteral("UndatedCasesWindow"));
        window->setWindowTitle(QStringLiteral("日期无法识别的病例"));
        closeOnEscape(window);
        auto* table = new QTableWidget(window);
        table->setObjectName(QStringLiteral("undatedTable"));
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->verticalHeader()->hide();
        // A row opens its case in the main window, where its dates can be put right.
        connect(table, &QTableWidget::itemActivated, this, [this, table](QTableWidgetItem* item) {
            // Column 0 holds the case number as data; activating any cell of a row emits it.
            if (const QTableWidgetItem* number = table->item(item->row(), 0))
                emit caseChosen(number->data(Qt::UserRole).toLongLong());
        });
        auto* note = new QLabel(window);
        note->setObjectName(QStringLiteral("undatedNote"));
        note->setWordWrap(true);
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(note);
        layout->addWidget(table);
        window->resize(560, 420);
    }
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("undatedTable"));
    window->findChild<QLabel*>(QStringLiteral("undatedNote"))
        ->setText(
            QStringLiteral("报告日期无法识别的病例（任何时段），以及本时段内检查日期无法识别或晚于报告日期的病例："
                           "共 %1 例。双击一行或按回车，在主窗口中打开该病例。")
                .arg(list.size()));
    // clear() also drops the headings, so they are set again.
    table->clear();
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("编号"), QStringLiteral("姓名"), QStringLiteral("检查日期"), QStringLiteral("报告日期")});
    table->setRowCount(int(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        const UndatedCase& u = list[i];
        const QStringList row{QString::number(u.id), u.name, u.examDate, u.reportDate};
        for (int c = 0; c < row.size(); ++c)
            table->setItem(int(i), c, new QTableWidgetItem(row[c]));
        // The number is also stored as data so that activation does not have to parse the cell's
        // text.
        table->item(int(i), 0)->setData(Qt::UserRole, u.id);
    }
    table->resizeColumnsToContents();
    window->show();
    window->raise();
    window->activateWindow();
}

// Keeps one window per owner, found among the owner's direct children by its object name.
StatsWindow* showStatsWindow(QWidget& owner, std::function<void(qint64 id)> openCase) {
    auto* window = owner.findChild<StatsWindow*>(QStringLiteral("StatsWindow"), Qt::FindDirectChildrenOnly);
    // openCase is connected only when the window is made, so the openCase of later calls is not
    // used.
    const bool fresh = !window;
    if (fresh) {
        window = new StatsWindow(&owner);
        // The connection has the owner as context, so it ends when the owner is destroyed.
        if (openCase)
            QObject::connect(window, &StatsWindow::caseChosen, &owner, std::move(openCase));
    }
    window->show();
    window->raise();
    window->activateWindow();
    if (fresh)
        window->choosePeriod(QuickPeriod::ThisMonth);
    else
        window->compute(); // the cases stored since it was last open count too
    return window;
}

} // namespace rs::stats
