/*
 * Lists deleted cases from cases::deletedCases, one row per delete event, narrowed by typed
 * letters, and restores the chosen one with a reason. load fills m_cases and m_codes row by row
 * and then filters. filter only hides rows, so a row index stays valid in both. restoreChosen asks
 * for a reason, calls cases::restoreCase, reads the list anew and asks the main window's view to
 * reload its case list. showDeletedCases keeps one visible window under the main window and
 * reloads it each time.
 */
#include "audit/deleted_cases_window.h"

#include "audit/trail_text.h"
#include "common/app_state.h"
#include "common/report_view.h"
#include "store/database.h"
#include "store/db_error.h"
#include "widgets/message_box.h"
#include "widgets/window_look.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace rs::audit {

using namespace rs::store;

namespace {

// Beside the name, what tells two patients of one name apart: the number, the examination, the diagnosis.
enum Column {
    TimeColumn,
    UserColumn,
    NumberColumn,
    NameColumn,
    CodeColumn,
    ExamDateColumn,
    ModalityColumn,
    DiagnosisColumn,
    // Not a column: the number of columns, which sizes the table and each row's text array.
    ColumnCount
};

// The first words of a diagnosis, on one line.
constexpr int DiagnosisShown = 24; // characters
// Whitespace and line breaks collapse to single spaces; a 30-character result shows its first 24
// characters plus an ellipsis, while 24 or fewer are shown whole.
QString diagnosisStart(const QString& diagnosis) {
    const QString line = diagnosis.simplified();
    return line.size() > DiagnosisShown ? line.left(DiagnosisShown) + u'…' : line;
}

// The input code the case had when it was deleted, as the case list searches it.
QString storedCode(const AuditRow& event) {
    // Without a before-image the code is empty, so any typed letters hide that row.
    if (!event.before)
        return {};
    // A missing key or text that is not a JSON object also gives an empty code.
    return QJsonDocument::fromJson(event.before->toUtf8()).object().value(QStringLiteral("编码")).toString();
}

} // namespace

// view is used only after a restore, to reload its case list, and is skipped when null.
DeletedCasesWindow::DeletedCasesWindow(ReportView* view, QWidget* parent) : QWidget(parent, Qt::Window), m_view(view) {
    setObjectName(QStringLiteral("DeletedCasesWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(windowFont(10));
    setWindowTitle(QStringLiteral("已删除病例"));
    closeOnEscape(this);

    auto* codeLabel = new QLabel(QStringLiteral("编码："), this);
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("codeEdit"));
    m_code->setPlaceholderText(QStringLiteral("输入姓名拼音首字母查找"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("countLabel"));
    auto* search = new QHBoxLayout;
    search->addWidget(codeLabel);
    search->addWidget(m_code);
    search->addWidget(m_count, 1);

    m_list = new QTableWidget(0, ColumnCount, this);
    m_list->setObjectName(QStringLiteral("deletedList"));
    m_list->setHorizontalHeaderLabels({QStringLiteral("删除时间"), QStringLiteral("删除人"), QStringLiteral("病例号"),
                                       QStringLiteral("姓名"), QStringLiteral("编码"), QStringLiteral("检查日期"),
                                       QStringLiteral("影像分类"), QStringLiteral("诊断")});
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->setVisible(false);
    m_list->horizontalHeader()->setStretchLastSection(true);

    m_restore = new QPushButton(QStringLiteral("恢复"), this);
    m_restore->setObjectName(QStringLiteral("restoreButton"));
    QHBoxLayout* buttons = actionAndCloseRow(this, m_restore);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(search);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(980, 480);

    // Filtering works only on the rows already read and makes no database call.
    connect(m_code, &QLineEdit::textChanged, this, [this] { filter(); });
    connect(m_restore, &QPushButton::clicked, this, [this] { restoreChosen(); });
}

void DeletedCasesWindow::load() {
    m_cases.clear();
    // m_codes is appended per row below, so it must be emptied along with m_cases.
    m_codes.clear();
    m_list->setRowCount(0);
    try {
        // On failure the list stays empty and filter is not called, so the count label keeps the
        // error text.
        m_cases = cases::deletedCases(OpenDatabase());
    } catch (const DbError& e) {
        m_count->setText(QStringLiteral("无法读取已删除的病例：%1").arg(e.userMessage()));
        MessageBox::warning(this, adminlog::Failure::DeletedCasesNotRead, m_count->text());
        return;
    }
    m_list->setRowCount(int(m_cases.size()));
    for (int row = 0; row < int(m_cases.size()); ++row) {
        const cases::DeletedCase& deleted = m_cases[size_t(row)];
        // Appended in row order, so m_codes[row] belongs to m_cases[row]; filter relies on this.
        m_codes << storedCode(deleted.event);
        // A delete event without a record id shows number 0.
        const QString texts[ColumnCount] = {localTimeText(deleted.event.time, deleted.event.utcOffset),
                                            programUserText(deleted.event.programUser),
                                            QString::number(deleted.event.recordId.value_or(0)),
                                            deleted.report.name,
                                            m_codes.back(),
                                            deleted.report.examDate,
                                            deleted.report.modality,
                                            diagnosisStart(deleted.report.diagnosis)};
        for (int column = 0; column < ColumnCount; ++column)
            m_list->setItem(row, column, new QTableWidgetItem(texts[column]));
        // The cell shows only the start of the diagnosis; its tooltip holds the full text.
        m_list->item(row, DiagnosisColumn)->setToolTip(deleted.report.diagnosis);
    }
    m_list->resizeColumnsToContents();
    // Applies any code already typed, so a reload keeps the same rows hidden.
    filter();
}

void DeletedCasesWindow::filter() {
    // As the case list's search: the letters anywhere in the stored code, in either case.
    const QString code = m_code->text().trimmed();
    int shown = 0;
    for (int row = 0; row < m_list->rowCount(); ++row) {
        // With nothing typed every non-empty code matches; typing "zs" keeps a row whose code is
        // "ZSF" but hides "ZF".
        const bool found = m_codes.value(row).contains(code, Qt::CaseInsensitive);
        m_list->setRowHidden(row, !found);
        shown += found ? 1 : 0;
    }
    // A hidden row must not stay current, or restore could act on a case the user cannot see.
    if (m_list->currentRow() >= 0 && m_list->isRowHidden(m_list->currentRow()))
        m_list->setCurrentCell(-1, -1);
    if (m_cases.empty())
        m_count->setText(QStringLiteral("没有已删除的病例。"));
    else if (code.isEmpty())
        m_count->setText(QStringLiteral("共 %1 个已删除的病例。").arg(m_cases.size()));
    else
        m_count->setText(QStringLiteral("找到 %1 个。").arg(shown));
    // One case found is the one meant.
    if (shown == 1 && m_list->currentRow() < 0)
        for (int row = 0; row < m_list->rowCount(); ++row)
            if (!m_list->isRowHidden(row))
                m_list->setCurrentCell(row, 0);
}

// Refuses when no row is current or the current row is hidden by the filter.
void DeletedCasesWindow::restoreChosen() {
    const int row = m_list->currentRow();
    if (row < 0 || row >= int(m_cases.size()) || m_list->isRowHidden(row)) {
        MessageBox::information(this, QStringLiteral("请先在列表中选择要恢复的病例。"));
        return;
    }
    // Copied, because load below clears m_cases while the name is still needed for the message.
    const cases::DeletedCase chosen = m_cases[size_t(row)];
    const qint64 id = chosen.event.recordId.value_or(0);
    const std::optional<QString> reason =
        MessageBox::askText(this, QStringLiteral("请填写恢复病例 %1（%2）的原因：").arg(id).arg(chosen.report.name));
    // A dismissed dialog ends silently; a blank reason is refused with a warning, so every restore
    // carries a reason.
    if (!reason)
        return;
    if (reason->trimmed().isEmpty()) {
        MessageBox::warning(this, QStringLiteral("没有填写恢复的原因，病例没有恢复。"));
        return;
    }
    try {
        // The trimmed reason is what restoreCase records with the write context.
        cases::restoreCase(OpenDatabase(), loggedInWriteContext().withReason(reason->trimmed()), id);
    } catch (const cases::RestoreRefused& e) {
        // Put back meanwhile, here or on another workstation: the list is read anew.
        MessageBox::warning(this, QString::fromStdString(e.what()));
        load();
        return;
    } catch (const DbError& e) {
        MessageBox::warning(this, adminlog::Failure::CaseNotRestored,
                            QStringLiteral("病例没有恢复！%1").arg(e.userMessage()));
        return;
    }
    MessageBox::information(
        this, QStringLiteral("恢复完毕！病例 %1（%2）已按原编号回到病例列表中。").arg(id).arg(chosen.report.name));
    // The list is read anew before the view, so the restored case leaves it even if the view's
    // reload fails; that failure is reported on its own.
    load();
    if (m_view) {
        try {
            m_view->reloadCaseList();
        } catch (const DbError& e) {
            MessageBox::warning(this, adminlog::Failure::CaseListNotReloaded,
                                QStringLiteral("病例列表未能刷新：%1").arg(e.userMessage()));
        }
    }
}

// The owner is the view's top window; the last visible window found there is reused.
DeletedCasesWindow* showDeletedCases(ReportView& view) {
    QWidget* owner = view.window();
    DeletedCasesWindow* window = nullptr;
    for (DeletedCasesWindow* open : owner->findChildren<DeletedCasesWindow*>(Qt::FindDirectChildrenOnly))
        if (open->isVisible()) // a closed one is on its way out
            window = open;
    if (!window)
        window = new DeletedCasesWindow(&view, owner);
    window->load();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace rs::audit
