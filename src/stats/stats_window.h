#pragma once

// 工作量统计: a period's cases counted per group with totals, shares and report turnaround, as a table and a chart
// (bars per group, a line over time for a time grouping); exported as XLSX and CSV, the chart as PNG or PDF, and
// table and chart on an A4 page.

#include "stats/case_stats.h"

#include <QImage>
#include <QPageLayout>
#include <QWidget>
#include <functional>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPagedPaintDevice;
class QPainter;
class QPushButton;
class QTableWidget;

namespace rs::stats {

class StatsWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatsWindow)
public:
    explicit StatsWindow(QWidget* parent = nullptr);
    ~StatsWindow() override;

    // Fills the period of a quick choice (本月, 上月, 本季度, 本年, 去年) and counts.
    void choosePeriod(QuickPeriod period);
    // Counts the period and groupings of the fields (the 统计 button); answers whether it ran. A wrong field or a
    // database that cannot be read is told in a message, and the table shown before stays.
    bool compute();
    const StatsTable& table() const { return m_table; }
    QChart* chart() const;
    // The chart as it is drawn in the window, at size pixels.
    QImage chartImage(const QSize& size) const;
    // The title, the table and the chart on the pages of device (A4, portrait).
    bool drawPage(QPagedPaintDevice& device) const;

    // Seam: the file the user chooses in the save dialog for an export (empty when cancelled), offered the
    // suggested path and the dialog's filter. An empty function restores the dialog.
    using SavePathChooser =
        std::function<QString(QWidget* parent, const QString& suggestedPath, const QString& filter)>;
    static void setSavePathChooser(SavePathChooser chooser);

signals:
    // A row of the cases with unreadable dates was opened (double-click or Enter): the workspace shows that case.
    void caseChosen(qint64 id);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showTable();
    // Gives the table the width of its columns beside the chart.
    void fitTable();
    void showChart();
    void renderChart(QPainter& painter, const QRectF& within) const;
    QString askSavePath(const QString& suffix, const QString& filter);
    // Asks where, writes the table with `write`, and says what came of it.
    void saveTable(const QString& suffix, const QString& filter, QString (*write)(const StatsTable&, const QString&));
    void exportXlsx();
    void exportCsv();
    void saveChartPng();
    void saveChartPdf();
    void printPage();
    void savePagePdf();
    // Asks where to save a PDF named `name` of the figures, and draws it on pages of `layout`; `savedText` (with
    // %1 for the file) tells the user it is saved.
    void savePdf(const QString& name, const QPageLayout& layout, const std::function<bool(QPagedPaintDevice&)>& draw,
                 const QString& savedText);
    void showUndated();

    QComboBox* m_period;
    QLineEdit *m_from, *m_to;
    QComboBox *m_by, *m_then;
    QPushButton* m_count;
    QTableWidget* m_tableView;
    QChartView* m_chartView;
    QLabel* m_notes;
    StatsTable m_table;
    bool m_computed = false;
};

// Opens the window of the owner (one per owner), or brings it to the front and counts again; the first time it
// counts 本月. openCase receives the cases opened from its list of unreadable dates.
StatsWindow* showStatsWindow(QWidget& owner, std::function<void(qint64 id)> openCase = {});

} // namespace rs::stats
