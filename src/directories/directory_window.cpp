/*
 * One widget class drives three directory windows (imaging physicians, hospitals, clinical
 * doctors); directoryParams supplies each window's object name, table, name column, caption and
 * twip geometry. The user picks a row in the PagedList, edits the name, then stores, modifies or
 * deletes it through the directory_records functions. Each write asks first and reports a failure
 * as a warning; a successful write re-reads the whole table. m_rows is replaced as a whole on each
 * successful read, and each entry keeps asRead so that modify can check the stored row is still
 * unchanged. A keypad search is held in m_keypadSearch until the window is active again.
 */
#include "directories/directory_window.h"

#include "directories/directory_records.h"
#include "directories/directory_window_names.h"

#include "codes/input_code.h"
#include "codes/keypad_window.h"
#include "common/app_state.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/db_error.h"
#include "widgets/clickable_label.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/plain_text.h"
#include "widgets/twips.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace rs::directories {

using namespace rs::names::directory_window;

using namespace rs::store;

namespace {

const QString StoreQuestion = QStringLiteral("真的要存储该医师资料吗？！");
const QString ModifyQuestion = QStringLiteral("真的要修改该病例吗？！");
const QString DeleteQuestion = QStringLiteral("真的要删除吗？！");
const QString StoredMessage = QStringLiteral("存储完毕！");
const QString EmptyName = QStringLiteral("------");
const QString ChangedElsewhereMessage =
    QStringLiteral("资料没有修改！该项目在选中之后已被别人修改过（可能是在另一台工作站上）。为了不覆盖别人的修改，"
                   "这次的修改没有保存。请刷新列表，重新选中该项目，核对之后再决定如何修改。");

} // namespace

// The fields go in the order formName, table, nameColumn, title, titlePointSize, clientWidth,
// clientHeight, rowWidth, frameWidth, thumbLeft. Function-local statics are built once and
// returned by reference.
const DirectoryParams& directoryParams(Directory directory) {
    static const DirectoryParams physicians{QLatin1String(PhysiciansWindowName),
                                            schema::PhysiciansTable,
                                            QStringLiteral("医师姓名"),
                                            QStringLiteral("医师管理窗口"),
                                            15.75,
                                            5445,
                                            3675,
                                            1500,
                                            2025,
                                            5160};
    static const DirectoryParams hospitals{QLatin1String(HospitalsWindowName),
                                           schema::HospitalsTable,
                                           QStringLiteral("医院名称"),
                                           QStringLiteral("医院管理窗口"),
                                           15.75,
                                           7695,
                                           3675,
                                           3780,
                                           4305,
                                           7440};
    static const DirectoryParams clinicalDoctors{QLatin1String(ClinicalDoctorsWindowName),
                                                 schema::ClinicalDoctorsTable,
                                                 QStringLiteral("医师姓名"),
                                                 QStringLiteral("临床医生管理窗口"),
                                                 12,
                                                 5430,
                                                 3720,
                                                 1500,
                                                 2025,
                                                 5160};
    // Physicians, and any value outside the enum, fall through to the physicians parameters.
    switch (directory) {
    case Directory::Physicians:
        break;
    case Directory::Hospitals:
        return hospitals;
    case Directory::ClinicalDoctors:
        return clinicalDoctors;
    }
    return physicians;
}

DirectoryWindow::DirectoryWindow(Directory directory, QWidget* parent)
    : QWidget(parent), m_params(directoryParams(directory)), m_rows(std::make_shared<DirectoryRows>()) {
    setObjectName(m_params.formName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(m_params.title);
    buildControls();
    showLabelsAsPlainText(this);
    new WindowDragger(this);
}

void DirectoryWindow::buildControls() {
    setFixedSize(twipsToPixels(m_params.clientWidth), twipsToPixels(m_params.clientHeight));

    // The frame around the list, behind the rows.
    auto* listFrame = new QFrame(this);
    listFrame->setObjectName(QLatin1String(ListFrame));
    listFrame->setFrameShape(QFrame::Box);
    // The frame is created before the list and lets mouse events through, so clicks reach the row
    // labels drawn over it.
    listFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeTwips(listFrame, 3240, 120, m_params.frameWidth, 3375);

    makeBanner(this, 120, 120, 2895, 855);

    auto* title = new QLabel(m_params.title, this);
    title->setObjectName(QLatin1String(TitleLabel));
    title->setFont(windowFont(m_params.titlePointSize));
    title->setStyleSheet(QStringLiteral("color: rgb(0,100,0);"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeTwips(title, 120, 1200, 2055, 495);

    m_entryId = new QLabel(this);
    m_entryId->setObjectName(QLatin1String(EntryIdLabel));
    m_entryId->setFont(windowFont(14.25));
    m_entryId->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeTwips(m_entryId, 2160, 1200, 855, 495);

    m_name = new QLineEdit(this);
    m_name->setObjectName(QLatin1String(NameField));
    m_name->setFont(windowFont(12));
    placeTwips(m_name, 120, 1800, 2895, 495);

    // Every button is 375 twips high; only its caption, position and width differ.
    auto button = [this](const char* name, const QString& caption, double left, double top, double width) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        placeTwips(b, left, top, width, 375);
        return b;
    };
    connect(button(DeleteButton, QStringLiteral("删除"), 120, 2520, 855), &QPushButton::clicked, this,
            [this] { deleteEntry(); });
    QPushButton* modify = button(ModifyButton, QStringLiteral("修改"), 1080, 2520, 855);
    connect(modify, &QPushButton::clicked, this, [this] { modifyEntry(); });
    QPushButton* store = button(StoreButton, QStringLiteral("存储"), 2040, 2520, 975);
    connect(store, &QPushButton::clicked, this, [this] { storeEntry(); });
    // Enter in the name field: 修改 for the entry chosen in the list, 存储 for a new name (both ask first).
    connect(m_name, &QLineEdit::returnPressed, this,
            [this, modify, store] { (m_editingChosen && !m_entryId->text().isEmpty() ? modify : store)->click(); });
    connect(button(FindButton, QStringLiteral("查找"), 120, 3120, 825), &QPushButton::clicked, this,
            [this] { openKeypad(); });
    connect(button(RefreshButton, QStringLiteral("刷新"), 1080, 3120, 855), &QPushButton::clicked, this,
            [this] { refillWhole(); });
    connect(button(ExitButton, QStringLiteral("退出"), 2040, 3120, 975), &QPushButton::clicked, this,
            [this] { m_return.leave(this); });

    m_list = new PagedList(this, tenRowGeometry(m_params.thumbLeft), tenRowTops(), 3480, m_params.rowWidth);
    // The index is the entry's position in m_rows; selectRow itself handles rows past the end.
    connect(m_list, &PagedList::rowClicked, this, [this](int, long long index) { selectRow(index); });
}

bool DirectoryWindow::load() {
    placeLeftOfCentre(this);
    return refillWhole();
}

// The rows are read into a new DirectoryRows and swapped in only after the whole read has
// succeeded, so the list never shows a half-read table.
bool DirectoryWindow::refill(const std::optional<QString>& code) {
    auto rows = std::make_shared<DirectoryRows>();
    try {
        const QStringList columns = entryColumns(m_params.nameColumn);
        for (DirectoryRecord& record : readDirectory(OpenDatabase(), m_params.table, m_params.nameColumn, code)) {
            DirectoryEntry entry;
            entry.id = record.id;
            // The row image holds the table, the id, the four columns and the values exactly as
            // read; it is what modify's optimistic lock compares against.
            entry.asRead = {m_params.table, entry.id, columns, std::move(record.values)};
            // A NULL column becomes an empty string; asRead keeps the NULL itself.
            entry.name = entry.asRead.values[0].value_or(QString());
            entry.rights = entry.asRead.values[1].value_or(QString());
            entry.remark = entry.asRead.values[2].value_or(QString());
            rows->entries.push_back(std::move(entry));
        }
    } catch (const DbError& e) {
        // The list keeps what it showed; the window stays usable.
        MessageBox::warning(this, adminlog::Failure::DirectoryNotRead,
                            QStringLiteral("列表未能读取：%1").arg(e.userMessage()));
        return false;
    }
    m_rows = std::move(rows);
    // The list gets the shared rows, so it and m_rows show the same entries.
    m_list->refill(m_rows);
    return true;
}

bool DirectoryWindow::refillWhole() {
    return refill(std::nullopt);
}

bool DirectoryWindow::event(QEvent* e) {
    // Every activation calls onActivate, which does nothing unless a keypad search is pending.
    if (e->type() == QEvent::WindowActivate)
        onActivate();
    return QWidget::event(e);
}

void DirectoryWindow::onActivate() {
    if (!m_keypadSearch.pending())
        return;
    // take() clears the pending search, so a second activation, or the timer queued by openKeypad,
    // finds nothing to do and the search runs once.
    const QString code = m_keypadSearch.take();
    m_list->resetForSearch();
    refill(code);
}

void DirectoryWindow::openKeypad() {
    // The closed handler is needed for platforms that do not report activation when the keypad
    // closes. The zero timer runs after the close has finished. isVisible skips a window that has
    // been closed meanwhile.
    auto* keypad = m_keypadSearch.start(this);
    connect(keypad, &codes::KeypadWindow::closed, this, [this] {
        // Activation comes back from the keypad; where the platform does not report it, run it here.
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                onActivate();
        });
    });
}

void DirectoryWindow::selectRow(long long index) {
    // A row past the end clears the name and the id, and m_editingChosen is then false, so Enter
    // stores a new name.
    m_name->clear();
    const bool present = index >= 0 && index < m_rows->count();
    // What modify expects to find still stored when it writes the entry back.
    if (present)
        rememberRow(OpenDatabase(), m_rows->entries[size_t(index)].asRead);
    m_name->setText(present ? m_rows->display(index) : QString());
    m_entryId->setText(present ? QString::number(m_rows->id(index)) : QString());
    m_editingChosen = present;
}

void DirectoryWindow::storeEntry() {
    // Answering No returns before anything is touched.
    if (!MessageBox::question(this, StoreQuestion))
        return;
    const QString typed = m_name->text();
    // An empty name is written as "------", and the field shows it while the question and the
    // success message are up; on failure the field gets the typed text back.
    if (typed.isEmpty())
        m_name->setText(EmptyName);
    const QString name = m_name->text();
    try {
        insertDirectoryEntry(OpenDatabase(), loggedInWriteContext(), m_params.table, m_params.nameColumn, name);
    } catch (const DbError& e) {
        m_name->setText(typed);
        MessageBox::warning(this, adminlog::Failure::DirectoryEntryNotStored,
                            QStringLiteral("资料没有存储！%1").arg(e.userMessage()));
        return;
    }
    MessageBox::information(this, StoredMessage);
    // After a success the field is emptied, and m_editingChosen turns false so that Enter treats
    // the next name as new; the list is re-read from its first row.
    m_name->clear();
    m_editingChosen = false;
    refillWhole();
}

void DirectoryWindow::modifyEntry() {
    if (!MessageBox::question(this, ModifyQuestion))
        return;
    bool selected = false;
    // The id comes from the label; an empty label fails toLongLong, and that is how "nothing
    // chosen" is detected.
    const qint64 id = m_entryId->text().toLongLong(&selected);
    if (!selected) {
        MessageBox::warning(this, QStringLiteral("没有选中要修改的项目，资料没有修改！请先在列表中点击要修改的项目。"));
        return;
    }
    const QString typed = m_name->text();
    if (typed.isEmpty())
        m_name->setText(EmptyName);
    const QString name = m_name->text();
    // Example: an emptied field writes "------" and, on success, keeps showing it; on an exception
    // or any result other than Done the field gets the typed text back.
    WriteResult result = WriteResult::Done;
    try {
        // The entry is written back only while it still holds what the list showed (optimistic lock).
        result =
            updateDirectoryEntry(OpenDatabase(), loggedInWriteContext(), m_params.table, m_params.nameColumn, id, name);
    } catch (const DbError& e) {
        m_name->setText(typed);
        MessageBox::warning(this, adminlog::Failure::DirectoryEntryNotModified,
                            QStringLiteral("资料没有修改！%1").arg(e.userMessage()));
        return;
    }
    // notWrittenMessage is given the result, the short prefix and ChangedElsewhereMessage, and
    // composes the warning text from them.
    if (result != WriteResult::Done) {
        m_name->setText(typed);
        MessageBox::warning(this, adminlog::Failure::DirectoryEntryNotModified,
                            notWrittenMessage(result, QStringLiteral("资料没有修改！"), ChangedElsewhereMessage));
        return;
    }
    MessageBox::information(this, StoredMessage);
    // The field and the id label stay as they are, so the same entry remains chosen after the
    // re-read.
    refillWhole();
}

void DirectoryWindow::deleteEntry() {
    // The question comes first, so with nothing chosen the user is still asked, and then nothing
    // happens.
    if (!MessageBox::destructiveQuestion(this, DeleteQuestion))
        return;
    bool selected = false;
    const qint64 id = m_entryId->text().toLongLong(&selected);
    if (!selected)
        return;
    try {
        deleteDirectoryEntry(OpenDatabase(), loggedInWriteContext(), m_params.table, id);
    } catch (const DbError& e) {
        MessageBox::warning(this, adminlog::Failure::DirectoryEntryNotDeleted,
                            QStringLiteral("资料没有删除！%1").arg(e.userMessage()));
        return;
    }
    // A successful delete clears the id, the field and m_editingChosen before the list is re-read.
    m_entryId->clear();
    m_name->clear();
    m_editingChosen = false;
    refillWhole();
}

void DirectoryWindow::closeEvent(QCloseEvent* e) {
    // The base class handles the event first; any open keypad is then closed so that it does not
    // outlive the window, and m_return is told, which brings the main window back also when the
    // window is closed by its title bar.
    QWidget::closeEvent(e);
    if (auto* keypad = codes::KeypadWindow::current())
        keypad->close();
    m_return.closed();
}

} // namespace rs::directories
