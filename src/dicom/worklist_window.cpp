/*
 * A date-driven worklist picker: the user picks a day, a modality worklist query for that day runs
 * off the window's thread, the scheduled steps fill an eight-column table, and the chosen one is
 * emitted through chosen() before the window closes. query() starts a QtConcurrent task that
 * shares a NetworkAbort with m_running. A QFutureWatcher owned by the window brings the answer
 * back to the window's thread. m_generation numbers the queries so that an answer arriving after
 * 取消 is dropped. showAnswer replaces m_entries and the table together, so a table row is always
 * the index into m_entries that choose() uses.
 */
#include "dicom/worklist_window.h"

#include "common/clock.h"
#include "widgets/message_box.h"

#include <QDateEdit>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace rs::dicom {

namespace {
// Falls back to the raw code when reportSex has no Chinese text, so an entry with sex "O" still
// shows "O" rather than an empty cell.
QString sexText(const QString& sex) {
    const QString text = reportSex(sex);
    return text.isEmpty() ? sex : text;
}
} // namespace

WorklistWindow::WorklistWindow(DicomSettings settings, QWidget* parent)
    : QWidget(parent, Qt::Window), m_settings(std::move(settings)) {
    setObjectName(QStringLiteral("WorklistWindow"));
    setWindowTitle(QStringLiteral("检查登记"));
    // Closing, also the close() at the end of choose(), deletes the window, and the destructor's
    // abort then ends a query still waiting on the server.
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        setFont(parent->font());

    m_date = new QDateEdit(today(), this);
    m_date->setObjectName(QStringLiteral("worklistDate"));
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_date->setCalendarPopup(true);
    m_query = new QPushButton(QStringLiteral("查询"), this);
    m_query->setObjectName(QStringLiteral("worklistQuery"));
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("worklistCancel"));
    // 查询 and 取消 are never usable together: setBusy flips both, starting from idle here.
    m_cancel->setEnabled(false);
    m_choose = new QPushButton(QStringLiteral("选用"), this);
    m_choose->setObjectName(QStringLiteral("worklistChoose"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);

    // The eight columns match, in order, the cells array that showAnswer builds for each entry.
    m_table = new QTableWidget(0, 8, this);
    m_table->setObjectName(QStringLiteral("worklistTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("姓名"), QStringLiteral("性别"),
                                        QStringLiteral("年龄"), QStringLiteral("患者ID"), QStringLiteral("检查号"),
                                        QStringLiteral("检查类型"), QStringLiteral("检查项目")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("worklistStatus"));
    m_status->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("检查日期"), this));
    top->addWidget(m_date);
    top->addWidget(m_query);
    top->addWidget(m_cancel);
    top->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_choose);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addLayout(bottom);
    resize(900, 480);

    connect(m_query, &QPushButton::clicked, this, &WorklistWindow::query);
    // Cancel aborts the wait, forgets the token and bumps m_generation. The finished handler of
    // the cancelled task then sees an older generation and drops its answer. Because m_running is
    // reset at once, 查询 can start a new query while the old task is still ending; that task keeps
    // its own shared_ptr to the NetworkAbort.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_running)
            m_running->abort();
        m_running.reset();
        ++m_generation;
        setBusy(false);
        m_status->setText(QStringLiteral("查询已取消。"));
    });
    connect(m_choose, &QPushButton::clicked, this, [this] {
        // With SelectRows and SingleSelection the selected items all lie in one row, so the row of
        // the first one is the chosen row.
        const QList<QTableWidgetItem*> selected = m_table->selectedItems();
        if (selected.isEmpty()) {
            MessageBox::information(this, QStringLiteral("请先在列表中点击要登记的检查。"));
            return;
        }
        choose(selected.first()->row());
    });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { choose(row); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

WorklistWindow::~WorklistWindow() {
    // Nothing waits for the query: its wait on the server ends now, and its answer goes nowhere.
    if (m_running)
        m_running->abort();
}

// setBusy(false) leaves the status text alone; cancel and showAnswer each write their own text
// afterwards.
void WorklistWindow::setBusy(bool busy) {
    m_query->setEnabled(!busy);
    m_cancel->setEnabled(busy);
    if (busy)
        m_status->setText(QStringLiteral("正在查询检查登记服务器…"));
}

void WorklistWindow::query() {
    // A second click while a query runs does nothing, so at most one watcher waits for an answer
    // that will be shown.
    if (m_running)
        return;
    // Example: the first query gets 1; 取消 makes it 2; the next query gets 3. When task 1 finishes,
    // 1 != 3 and its answer is dropped; only task 3's answer reaches showAnswer.
    const int generation = ++m_generation;
    auto running = std::make_shared<NetworkAbort>();
    m_running = running;
    setBusy(true);
    // The watcher is the window's: with the window it goes, and the answer of a query still running is dropped.
    auto* watcher = new QFutureWatcher<WorklistAnswer>(this);
    connect(watcher, &QFutureWatcher<WorklistAnswer>::finished, this, [this, watcher, generation] {
        // Scheduled on every path, dropped answers included, so each watcher is freed once its
        // task has ended.
        watcher->deleteLater();
        if (generation != m_generation)
            return; // cancelled
        m_running.reset();
        setBusy(false);
        showAnswer(watcher->result());
    });
    // The lambda holds its own copy of the settings and the date as it was at the click, so
    // editing the date box meanwhile does not change the running query. The captured shared_ptr
    // keeps the NetworkAbort alive for findWorklist even after the window has reset m_running or
    // been destroyed.
    watcher->setFuture(QtConcurrent::run([settings = m_settings, date = m_date->date(), running] {
        return findWorklist(settings, date, running.get());
    }));
}

void WorklistWindow::showAnswer(const WorklistAnswer& answer) {
    // m_entries takes the answer's entries before the error check, and the table is emptied, so
    // after a failed query the list and choose() agree on what they hold.
    m_entries = answer.entries;
    m_table->setRowCount(0);
    if (!answer.error.isEmpty()) {
        m_status->setText(QStringLiteral("查询失败。"));
        MessageBox::warning(this, adminlog::Failure::WorklistNotReceived,
                            QStringLiteral("没有得到检查登记：%1").arg(answer.error));
        return;
    }
    m_table->setRowCount(int(m_entries.size()));
    // The examination day that reportAge measures the age against is the date box's date.
    const QDate day = m_date->date();
    for (int row = 0; row < m_entries.size(); ++row) {
        const WorklistEntry& e = m_entries[row];
        const QString cells[] = {
            entryTime(e), reportName(e.patientName), sexText(e.sex), reportAge(e.patientAge, e.birthDate, day),
            e.patientId,  e.accessionNumber,         e.modality,     e.requestedProcedure};
        for (int column = 0; column < 8; ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    m_table->resizeColumnsToContents();
    // Example: 12 entries and 2 rejected answers give "共 12 项检查。" followed by "另有 2
    // 项登记的内容不合格，没有列出（…）。", with the first rejection's reason in the brackets.
    QString status = QStringLiteral("共 %1 项检查。").arg(m_entries.size());
    if (answer.rejected > 0)
        status +=
            QStringLiteral("另有 %1 项登记的内容不合格，没有列出（%2）。").arg(answer.rejected).arg(answer.rejectedWhy);
    m_status->setText(status);
}

void WorklistWindow::choose(int row) {
    // Rows outside m_entries are ignored, for example -1, or any row after a failed query has
    // emptied the list.
    if (row < 0 || row >= m_entries.size())
        return;
    const WorklistEntry entry = m_entries[row];
    emit chosen(entry);
    close();
}

} // namespace rs::dicom
