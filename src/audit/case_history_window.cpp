/*
 * Shows the recorded versions of one case in a left-hand list and, for the selected version, a
 * field table that sets each field beside the case as stored now, tinting the rows that differ.
 * load reads the history and the current case over one connection and fills the list with its
 * signals blocked. It then selects the newest real version, so the currentCellChanged connection
 * calls showVersion once. printVersion takes the same chosen version and writes it as an A4 PDF.
 * showCaseHistory reuses a visible window for the same case under the owner, or makes a new one,
 * and reloads it each time.
 */
#include "audit/case_history_window.h"

#include "audit/trail_text.h"
#include "print/report_printer.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/db_error.h"
#include "widgets/message_box.h"
#include "widgets/window_look.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace rs::audit {

using namespace rs::store;

namespace {

// Column order of the version list; it must stay in step with the header labels given in the
// constructor, since newTable sizes the table from that list.
enum VersionColumn { TimeColumn, UserColumn, WorkstationColumn, ActionColumn, ReasonColumn };
// Column order of the field table; showVersion builds each row's items in this order, and the
// resize calls address columns by these values.
enum FieldColumn { CaptionColumn, VersionTextColumn, CurrentTextColumn, MarkColumn };

// Background given to every cell of a field row whose version text differs from the current case.
const QColor DiffersColour(255, 236, 200);

// Shared setup for both tables: read-only, whole rows selected one at a time, no row numbers,
// wrapped text; the column count comes from the headers.
QTableWidget* newTable(QWidget* parent, const char* name, const QStringList& headers) {
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->setWordWrap(true);
    return table;
}

// The item has no parent; the table owns it once setItem places it.
QTableWidgetItem* cell(const QString& text) {
    return new QTableWidgetItem(text);
}

// The case as stored now, without taking it as the case read for a later modify: readCase remembers what it reads,
// and the main window's modify of a case recalled there must still find a change made by another workstation
// since that recall.
std::optional<Report> currentCase(DbConnection& db, qint64 id) {
    // The remembered image must be taken before readCase replaces it and put back after; when none
    // was remembered, whatever readCase remembers stays.
    const std::optional<RowImage> recalled = rememberedRow(db, schema::CaseTable, id);
    std::optional<Report> current = cases::readCase(db, id);
    if (recalled)
        rememberRow(db, *recalled);
    return current;
}

// What an event that left the case as it was recorded about itself: "纸张：A4，输出：PDF 文件 …".
QString eventText(const AuditRow& event) {
    // Builds the text from the event's after-image and its reason; with no after-image and no
    // reason the result is empty.
    QStringList parts;
    if (event.after) {
        // Text that is not a JSON object gives an empty object here, so it adds nothing; values
        // that are not strings are skipped too.
        const QJsonObject what = QJsonDocument::fromJson(event.after->toUtf8()).object();
        for (auto it = what.begin(); it != what.end(); ++it)
            if (it.key() != QStringLiteral("编号") && it.value().isString())
                parts << QStringLiteral("%1：%2").arg(it.key(), it.value().toString());
    }
    // The reason always comes last, after the recorded values.
    if (!event.reason.isEmpty())
        parts << QStringLiteral("原因：") + event.reason;
    return parts.join(QStringLiteral("，"));
}

} // namespace

CaseHistoryWindow::CaseHistoryWindow(qint64 caseId, QWidget* parent) : QWidget(parent, Qt::Window), m_caseId(caseId) {
    setObjectName(QStringLiteral("CaseHistoryWindow"));
    // A closed window is deleted later rather than at once, which is why showCaseHistory looks
    // only at visible windows.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(windowFont(10));
    setWindowTitle(QStringLiteral("病例历史 - 病例 %1").arg(caseId));
    closeOnEscape(this);

    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("stateLabel"));
    m_state->setWordWrap(true);

    m_versionList = newTable(this, "versionList",
                             {QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("工作站"),
                              QStringLiteral("动作"), QStringLiteral("原因")});
    m_versionList->horizontalHeader()->setStretchLastSection(true);
    m_fields = newTable(
        this, "fieldTable",
        {QStringLiteral("字段"), QStringLiteral("此版本"), QStringLiteral("当前病例"), QStringLiteral("对比")});
    // The field table is only for reading side by side, so no row can be selected.
    m_fields->setSelectionMode(QAbstractItemView::NoSelection);
    m_fields->horizontalHeader()->setSectionResizeMode(VersionTextColumn, QHeaderView::Stretch);
    m_fields->horizontalHeader()->setSectionResizeMode(CurrentTextColumn, QHeaderView::Stretch);
    // Each row as high as its texts at the columns' present widths, also once the window is shown or resized: a
    // height measured before that (at a narrow column) would wrap one-line fields over several lines.
    m_fields->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_versionList);
    splitter->addWidget(m_fields);
    // Extra width is shared 2 to 3 between the version list and the field table.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);

    m_print = new QPushButton(QStringLiteral("打印此版本"), this);
    m_print->setObjectName(QStringLiteral("printVersion"));
    QHBoxLayout* buttons = actionAndCloseRow(this, m_print);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_state);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(1100, 620);

    // Only the new row reaches showVersion; a row of -1, when no cell is current, clears the
    // fields and turns printing off.
    connect(m_versionList, &QTableWidget::currentCellChanged, this, [this](int row) { showVersion(row); });
    connect(m_print, &QPushButton::clicked, this, [this] { printVersion(); });
}

// Everything is cleared first, so a failed read leaves an empty window with printing off rather
// than rows from the last load.
void CaseHistoryWindow::load() {
    m_versions.clear();
    m_current.reset();
    {
        const QSignalBlocker quiet(m_versionList);
        m_versionList->setRowCount(0);
    }
    m_fields->setRowCount(0);
    m_print->setEnabled(false);
    // A DbError from either read puts the message in the state label and a warning, and the tables
    // stay empty.
    try {
        DbConnection& db = OpenDatabase();
        m_versions = cases::caseHistory(db, m_caseId);
        m_current = currentCase(db, m_caseId);
    } catch (const DbError& e) {
        m_state->setText(QStringLiteral("无法读取病例 %1 的历史：%2").arg(m_caseId).arg(e.userMessage()));
        MessageBox::warning(this, adminlog::Failure::CaseHistoryNotRead, m_state->text());
        return;
    }

    QString state;
    // The text names the same mark that showVersion puts in the mark column, so the two always
    // agree.
    if (m_current)
        state = QStringLiteral("病例 %1（%2）。右栏是该病例现在存储的内容，与所选版本不同的字段标有“%3”。")
                    .arg(m_caseId)
                    .arg(m_current->name, differsMark());
    else
        state = QStringLiteral("病例 %1 已被删除，现在没有存储的内容。").arg(m_caseId);
    if (m_versions.empty())
        state += QStringLiteral("\n该病例没有记录的版本：它在审计记录开始之前存储，之后没有改动过。");
    m_state->setText(state);

    {
        // Rows are filled with signals blocked so showVersion never runs on a half-built row; the
        // current cell is set only after the block ends.
        const QSignalBlocker quiet(m_versionList);
        m_versionList->setRowCount(int(m_versions.size()));
        for (int row = 0; row < int(m_versions.size()); ++row) {
            const AuditRow& event = m_versions[size_t(row)].event;
            // A beforeEvent row has no time, user, workstation or reason to show, only its fixed
            // time and action texts.
            if (m_versions[size_t(row)].beforeEvent) {
                // Stored before the trail began: recorded with its first change, with no time or user of its own.
                m_versionList->setItem(row, TimeColumn, cell(QStringLiteral("审计记录开始之前")));
                for (const int column : {UserColumn, WorkstationColumn, ReasonColumn})
                    m_versionList->setItem(row, column, cell(QString()));
                m_versionList->setItem(row, ActionColumn, cell(QStringLiteral("原有内容")));
                continue;
            }
            // The list shows local time; the tooltip keeps the stored UTC time and offset.
            auto* time = cell(localTimeText(event.time, event.utcOffset));
            time->setToolTip(QStringLiteral("UTC %1，时区 %2").arg(event.time, event.utcOffset));
            m_versionList->setItem(row, TimeColumn, time);
            m_versionList->setItem(row, UserColumn, cell(programUserText(event.programUser)));
            m_versionList->setItem(row, WorkstationColumn, cell(event.workstation));
            m_versionList->setItem(row, ActionColumn, cell(store::audit::actionText(event.action)));
            // For an event-only row, such as a print, the reason column shows what the event
            // recorded, followed by its reason.
            m_versionList->setItem(row, ReasonColumn,
                                   cell(m_versions[size_t(row)].onlyEvent ? eventText(event) : event.reason));
        }
        m_versionList->resizeColumnsToContents();
    }
    // The newest version, not an event after it.
    int newest = int(m_versions.size()) - 1;
    // Steps back over event-only rows but stops at row 0 even if that is one; rows [version,
    // version, print] give newest 1.
    while (newest > 0 && m_versions[size_t(newest)].onlyEvent)
        --newest;
    // With no versions newest is -1, so no cell is set, the fields stay empty and printing stays
    // off.
    if (newest >= 0)
        m_versionList->setCurrentCell(newest, TimeColumn);
}

void CaseHistoryWindow::showVersion(int index) {
    m_fields->setRowCount(0);
    // Enabling the print button doubles as the bounds check for index.
    m_print->setEnabled(index >= 0 && index < int(m_versions.size()));
    if (!m_print->isEnabled())
        return;
    // An event (a print) shows the case as it stood then: as the trail knows it, else as it is now (nothing has
    // changed it since).
    const cases::CaseVersion& chosen = m_versions[size_t(index)];
    // An event whose content is not recorded and whose case is deleted has nothing to show, so the
    // table stays empty and printing is off.
    if (chosen.onlyEvent && !chosen.contentKnown && !m_current) {
        m_print->setEnabled(false);
        return;
    }
    const Report& version = chosen.onlyEvent && !chosen.contentKnown ? *m_current : chosen.report;
    const std::vector<CaseField>& fields = caseFields();
    m_fields->setRowCount(int(fields.size()));
    for (int row = 0; row < int(fields.size()); ++row) {
        const Field f = fields[size_t(row)].field;
        // With the case deleted nothing counts as differing, and the current column stays blank.
        const bool differs = m_current && (*m_current)[f] != version[f];
        QTableWidgetItem* items[] = {cell(fields[size_t(row)].caption), cell(version[f]),
                                     cell(m_current ? (*m_current)[f] : QString()),
                                     cell(differs ? differsMark() : QString())};
        for (int column = 0; column < int(std::size(items)); ++column) {
            if (differs)
                items[column]->setBackground(DiffersColour);
            m_fields->setItem(row, column, items[column]);
        }
    }
    // Only the caption and mark columns are fitted; the two text columns stretch to share the
    // rest.
    m_fields->resizeColumnToContents(CaptionColumn);
    m_fields->resizeColumnToContents(MarkColumn);
}

void CaseHistoryWindow::printVersion() {
    // The row is read from the list at click time rather than kept from showVersion.
    const int index = m_versionList->currentRow();
    if (index < 0 || index >= int(m_versions.size()))
        return;
    const cases::CaseVersion& chosen = m_versions[size_t(index)];
    // Unlike showVersion, this falls back to chosen.report when the current case is missing.
    const Report& version = chosen.onlyEvent && !chosen.contentKnown && m_current ? *m_current : chosen.report;
    const print::ReportFields fields = cases::printedFields(version);
    const QString path = print::askPdfPath(this, fields);
    // An empty path ends without printing or any message.
    if (path.isEmpty())
        return;
    const print::PrintResult result = print::printReportToPdf(path, fields, print::Paper::A4);
    if (!result.ok) {
        MessageBox::warning(this, adminlog::Failure::PrintFailed, QStringLiteral("打印失败：") + result.error);
        return;
    }
    MessageBox::information(this, QStringLiteral("此版本已保存为PDF文件“%1”。").arg(QDir::toNativeSeparators(path)));
}

CaseHistoryWindow* showCaseHistory(QWidget* owner, qint64 caseId) {
    CaseHistoryWindow* window = nullptr;
    // If more than one visible window shows this case, the last one found is used.
    for (CaseHistoryWindow* open : owner->findChildren<CaseHistoryWindow*>(Qt::FindDirectChildrenOnly))
        if (open->caseId() == caseId && open->isVisible()) // a closed one is on its way out
            window = open;
    if (!window)
        window = new CaseHistoryWindow(caseId, owner);
    // A reused window is read anew too, so it never shows a stale history.
    window->load();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace rs::audit
