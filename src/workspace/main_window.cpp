#include "workspace/main_window.h"

#include "cases/case_actions.h"
#include "cases/case_records.h"
#include "cases/draft_records.h"
#include "codes/keypad_window.h"
#include "common/app_state.h"
#include "common/clock.h"
#include "directories/directory_records.h"
#include "schema/schema.h"
#include "store/database.h"
#include "store/db_error.h"
#include "store/file_check.h"
#include "store/recordset.h"
#include "templates/template_actions.h"
#include "templates/template_records.h"
#include "users/user_records.h"
#include "widgets/choice_box.h"
#include "widgets/clickable_label.h"
#include "widgets/message_box.h"
#include "widgets/navigation.h"
#include "widgets/paged_list.h"
#include "widgets/plain_text.h"
#include "widgets/twips.h"
#include "widgets/window_look.h"
#include "workspace/case_list.h"
#include "workspace/dicom_commands.h"
#include "workspace/workspace_commands.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <type_traits>
#include <variant>

namespace rs::workspace {

using namespace rs::store;

namespace {

struct ModalityOption {
    const char16_t* caption;
    double left;
    const char16_t* table;
    const char16_t* text;
    bool filtered; // body parts only of rows marked with this modality
    bool hasBodyParts;
};

const ModalityOption Modalities[7] = {
    {u"X光模版", 240, u"X光模板", u"X光", false, true},      {u"CT模版", 1820, u"CT模板", u"CT", false, true},
    {u"MR模板", 3400, u"MR模板", u"MR", true, true},         {u"彩超模板", 4980, u"彩超模板", u"彩超", true, true},
    {u"心电模板", 6560, u"心电模板", u"心电", true, true},   {u"脑超模板", 8140, u"脑超模板", u"脑超", true, true},
    {u"化验模版", 9720, u"化验模板", u"化验", false, false},
};

const QVector<double> CaseRowTops{360,  660,  960,  1275, 1575, 1875, 2175, 2475, 2790, 3090, 3390, 3690, 3990, 4305,
                                  4605, 4905, 5205, 5505, 5820, 6120, 6480, 6795, 7095, 7395, 7695, 7995, 8310, 8610};

// How often the draft of a report with unstored changes is brought up to date: what a crash may lose.
constexpr int DraftIntervalMs = 2000;

// The fields a modality option empties, and those 清空 empties.
constexpr Field ModalityReplaces[] = {Field::BodyPart, Field::TemplateName, Field::Findings, Field::Diagnosis,
                                      Field::Advice};
constexpr Field Cleared[] = {Field::Age,        Field::Modality, Field::BodyPart, Field::TemplateName,
                             Field::FilmNumber, Field::Findings, Field::Reporter, Field::Reviewer,
                             Field::Diagnosis,  Field::Advice,   Field::Number,   Field::Name};

const QString PasswordModeText = QStringLiteral("使用密码进入系统");
const QString DirectModeText = QStringLiteral("用户直接进入系统");

QString S(const char16_t* text) {
    return QString::fromUtf16(text);
}

// Replaces a list's entries while keeping (or setting) its text: adding entries must not pick one.
void fillEntries(QComboBox* box, const QStringList& entries, const std::optional<QString>& text = std::nullopt) {
    const QString keep = text.value_or(box->currentText());
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(entries);
    box->setCurrentIndex(-1);
    box->setEditText(keep);
}

// What a physician or hospital list shows after its entries are read anew (every activation): the name in the box,
// chosen or typed, so that a report is never stored or printed under another name; an empty box gets the first.
QString textOrFirst(const QComboBox* box, const QStringList& entries) {
    const QString current = box->currentText();
    return current.isEmpty() ? entries.value(0) : current;
}

// Replaces an editor's text as one step of its undo history: Ctrl+Z brings back what was there. Shown as
// setPlainText shows it, from the top.
void replaceUndoably(QPlainTextEdit* editor, const QString& text) {
    QTextCursor cursor(editor->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    editor->moveCursor(QTextCursor::Start);
}

// Empties an editor as one step of its undo history (QPlainTextEdit::clear() forgets the history with the text).
void emptyUndoably(QPlainTextEdit* editor) {
    if (!editor->document()->isEmpty())
        replaceUndoably(editor, QString());
}

QString loadErrorText;

const QString DoctorNameColumn = QStringLiteral("医师姓名"); // of the physicians and the clinical doctors

// The rows of a dropped-down list as high as the list's text needs: the style's own rows are cut at the top for
// the report font.
class ListRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 4));
        return size;
    }
};

// A position and size in twips on the window.
struct TwipsRect {
    double left, top, width, height;
};

void place(QWidget* widget, const TwipsRect& at) {
    placeTwips(widget, at.left, at.top, at.width, at.height);
}

// The names beside the report fields.
struct Caption {
    const char16_t* text;
    TwipsRect at;
    Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter;
};

const Caption Captions[] = {
    {u"分类", {120, 2760, 690, 315}},
    {u"部位", {120, 3217, 690, 360}},
    {u"姓名", {120, 3719, 690, 375}},
    {u"性别", {120, 4236, 690, 360}},
    {u"年龄", {120, 4738, 690, 360}},
    {u"片号", {120, 5240, 690, 375}},
    {u"医生", {120, 5760, 690, 360}},
    {u"检查日期", {0, 6600, 810, 375}},
    {u"报告日期", {0, 7095, 810, 375}},
    {u"审核日期", {0, 7620, 810, 375}},
    {u"报告医生", {0, 8925, 810, 360}},
    {u"审核医生", {0, 9405, 810, 360}},
    {u"影像名称", {2640, 2790, 1140, 360}},
    // The texts' titles stand above them.
    {u"影像表现", {2640, 3180, 1140, 300}, Qt::AlignLeft | Qt::AlignVCenter},
    {u"诊断意见", {2640, 7260, 1140, 300}, Qt::AlignLeft | Qt::AlignVCenter},
    {u"建议", {2640, 8580, 1140, 300}, Qt::AlignLeft | Qt::AlignVCenter},
};

QLabel* newCaption(QWidget* window, const Caption& caption) {
    auto* label = new QLabel(S(caption.text), window);
    label->setAlignment(caption.alignment);
    QFont f = window->font();
    f.setPointSize(9);
    label->setFont(f);
    place(label, caption.at);
    return label;
}

// A sunken label that shows a value the user does not type (the modality, the number).
QLabel* newPanelLabel(QWidget* window, const char* name, const TwipsRect& at) {
    auto* label = new QLabel(window);
    label->setObjectName(QLatin1String(name));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    place(label, at);
    return label;
}

// A report field and the member of the window that keeps it: a list the user may also type into, a one-line entry
// or a text.
using FieldMember = std::variant<QComboBox * Form1::*, QLineEdit * Form1::*, QPlainTextEdit * Form1::*>;

struct ReportFieldControl {
    const char* name;
    FieldMember member;
    TwipsRect at;
};

template <class Control>
void makeReportField(Form1& window, Control* Form1::*member, const char* name, const TwipsRect& at) {
    auto* control = new Control(&window);
    control->setObjectName(QLatin1String(name));
    if constexpr (std::is_same_v<Control, QComboBox>) {
        // A list box acts on a chosen entry only, never on focus leaving it with a text that matches one.
        makeChoiceBox(control);
        control->setInsertPolicy(QComboBox::NoInsert);
        // What is typed is what is stored: completing "李" to a listed "李医生" would turn a new name into an old one.
        control->setCompleter(nullptr);
        control->setItemDelegate(new ListRowDelegate(control));
    }
    if constexpr (std::is_same_v<Control, QPlainTextEdit>) {
        // Tab and Shift+Tab go on to the next or previous field, as in the one-line fields; a pasted tab stays.
        control->setTabChangesFocus(true);
    }
    place(control, at);
    window.*member = control;
}

struct ButtonControl {
    const char* name;
    const char16_t* caption;
    TwipsRect at;
    std::function<void()> click;
};

QPushButton* newButton(QWidget* window, const char* name, const char16_t* caption, const TwipsRect& at) {
    auto* button = new QPushButton(S(caption), window);
    button->setObjectName(QLatin1String(name));
    place(button, at);
    return button;
}

// A click that counts as work in the main window: when the window is shown again, it asks for no login.
std::function<void()> entering(std::function<void()> action) {
    return [action = std::move(action)] {
        appState().MainWindowEntered = 1;
        action();
    };
}

} // namespace

Form1::Form1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("影像报告工作站"));
    buildControls();
    showLabelsAsPlainText(this);
    new WindowDragger(this);
}

Form1::~Form1() = default;

void Form1::buildControls() {
    setFont(windowFont(10));
    resize(twipsToPixels(11175), twipsToPixels(10250));

    // Title and its shadow.
    m_label21 = new QLabel(this);
    m_label21->setObjectName(QStringLiteral("Label21"));
    m_label16 = new QLabel(this);
    m_label16->setObjectName(QStringLiteral("Label16"));
    QFont titleFont = font();
    titleFont.setPointSize(20);
    for (QLabel* l : {m_label21, m_label16}) {
        l->setFont(titleFont);
        l->setAlignment(Qt::AlignCenter);
    }
    m_label21->setStyleSheet(QStringLiteral("color: rgb(170,190,215);"));
    m_label16->setStyleSheet(QStringLiteral("color: rgb(20,50,110);"));
    placeTwips(m_label21, 2730, 680, 8100, 615);
    placeTwips(m_label16, 2745, 720, 8160, 615);

    // Report fields (their tab order is set below); the member that keeps a field gives its kind of control.
    m_label7 = newPanelLabel(this, "Label7", {840, 2760, 1455, 315});
    const ReportFieldControl fields[] = {
        {"Combo2", &Form1::m_combo2, {840, 3217, 1455, 360}},  {"Text7", &Form1::m_text7, {840, 3719, 1455, 375}},
        {"Combo1", &Form1::m_combo1, {840, 4236, 1455, 360}},  {"Combo3", &Form1::m_combo3, {840, 4738, 1455, 360}},
        {"Text2", &Form1::m_text2, {840, 5240, 1455, 375}},    {"Combo5", &Form1::m_combo5, {840, 5760, 1455, 360}},
        {"Text12", &Form1::m_text12, {840, 6600, 1215, 375}},  {"Text13", &Form1::m_text13, {840, 7095, 1215, 375}},
        {"Text17", &Form1::m_text17, {840, 7620, 1215, 375}},  {"Combo7", &Form1::m_combo7, {840, 8925, 1215, 360}},
        {"Combo8", &Form1::m_combo8, {840, 9405, 1215, 360}},  {"Combo6", &Form1::m_combo6, {240, 1440, 2025, 330}},
        {"Combo4", &Form1::m_combo4, {3840, 2790, 5775, 360}}, {"Text4", &Form1::m_text4, {2640, 3480, 6975, 3735}},
        {"Text5", &Form1::m_text5, {2640, 7560, 6975, 975}},   {"Text14", &Form1::m_text14, {2640, 8880, 6975, 975}},
    };
    for (const ReportFieldControl& field : fields)
        std::visit([&](auto member) { makeReportField(*this, member, field.name, field.at); }, field.member);
    for (const Caption& caption : Captions)
        newCaption(this, caption);
    m_label20 = newPanelLabel(this, "Label20", {9960, 2760, 975, 350});
    m_label20->setAlignment(Qt::AlignCenter);
    m_combo1->addItems({QStringLiteral("男"), QStringLiteral("女"), QStringLiteral("?")});
    m_combo1->setEditText(QStringLiteral("男"));

    // A4 printing comes before the lock boxes: Check2 unlocks it, and the tab order runs from it to them.
    m_command13 = newButton(this, "Command13", u"A4打印", {9960, 8800, 975, 350});
    connect(m_command13, &QPushButton::clicked, this, [this] { cases::printReport(*this, print::Paper::A4); });

    // Unlock check boxes.
    struct Lock {
        const char* name;
        QWidget* target;
        double l, t, w, h;
    };
    const Lock locks[] = {
        {"Check1", m_combo6, 2250, 1560, 135, 200}, {"Check2", m_command13, 10920, 8880, 135, 225},
        {"Check3", m_text12, 2095, 6600, 200, 200}, {"Check4", m_text13, 2095, 7125, 200, 200},
        {"Check7", m_text17, 2095, 7755, 200, 200}, {"Check5", m_combo7, 2095, 8970, 200, 200},
        {"Check6", m_combo8, 2095, 9510, 200, 200},
    };
    for (const Lock& lock : locks) {
        auto* check = new QCheckBox(this);
        check->setObjectName(QLatin1String(lock.name));
        placeTwips(check, lock.l, lock.t, qMax(lock.w, 200.0), qMax(lock.h, 200.0));
        QWidget* target = lock.target;
        connect(check, &QCheckBox::clicked, this, [target] { target->setEnabled(!target->isEnabled()); });
    }
    m_command13->setEnabled(false);

    // Modality options.
    for (int i = 0; i < 7; ++i) {
        auto* option = new QRadioButton(S(Modalities[i].caption), this);
        option->setObjectName(QStringLiteral("Option%1").arg(i + 1));
        placeTwips(option, Modalities[i].left, 2100, 1215, 375);
        connect(option, &QRadioButton::clicked, this, [this, i] {
            // The option replaces the template and the texts: typed text goes only when the writer says so.
            if (!mayReplace(ModalityReplaces)) {
                m_options[m_modalityOption]->setChecked(true);
                return;
            }
            chooseModality(i + 1);
        });
        m_options.insert(i + 1, option);
    }
    m_options[1]->setChecked(true);

    // Buttons, in tab order: the right-hand column is 975 × 350; 刷新 and 查找 lie on the case list's panel.
    const auto fillTodaysDates = [this] {
        for (QLineEdit* date : {m_text12, m_text13, m_text17})
            date->setText(todayText());
    };
    const ButtonControl buttons[] = {
        {"Command20", u"使用当前日期", {840, 8160, 1215, 375}, fillTodaysDates},
        {"Command11",
         u"清空",
         {9960, 9200, 975, 350},
         [this] {
             if (mayReplace(Cleared))
                 clearReport();
         }},
        {"Command24", u"修改密码", {9960, 3187, 975, 350}, [this] { openWindow(int(nav::Window::ChangePassword)); }},
        {"Command18", u"医院管理", {9960, 3590, 975, 350}, [this] { openWindow(int(nav::Window::Hospitals)); }},
        {"Command23", u"用户管理", {9960, 3993, 975, 350}, [this] { openWindow(int(nav::Window::Users)); }},
        {"Command17", u"影像医师", {9960, 4396, 975, 350}, [this] { openWindow(int(nav::Window::Physicians)); }},
        {"Command19", u"临床医师", {9960, 4800, 975, 350}, [this] { openWindow(int(nav::Window::ClinicalDoctors)); }},
        {"Command4", u"加入模版", {9960, 5400, 975, 350}, entering([this] { templates::addTemplate(*this); })},
        {"Command9", u"删除模版", {9960, 5788, 975, 350}, entering([this] { templates::deleteTemplate(*this); })},
        {"Command10", u"修改模版", {9960, 6176, 975, 350}, entering([this] { templates::modifyTemplate(*this); })},
        {"Command8", u"调用病例", {9960, 6720, 975, 350}, entering([this] { togglePanel(); })},
        {"Command1", u"删除病例", {9960, 7080, 975, 350}, entering([this] { cases::deleteCase(*this); })},
        {"Command3", u"修改病例", {9960, 7440, 975, 350}, entering([this] { cases::modifyCase(*this); })},
        {"Command14", u"存储病例", {9960, 7800, 975, 350}, entering([this] { cases::askAndStoreCase(*this); })},
        {"Command15", u"B5打印", {9960, 8400, 975, 350}, [this] { cases::printReport(*this, print::Paper::B5); }},
        {"Command5",
         u"退出",
         {9960, 9600, 975, 350},
         [this] {
             if (mayDiscardReport())
                 nav::endProgram(0);
         }},
        {"Command12", u"刷新", {11400, 9120, 1480, 375}, [this] { refresh(); }},
        {"Command16", u"查找", {11400, 9600, 1480, 375}, [this] { openKeypad(); }},
    };
    for (const ButtonControl& button : buttons)
        connect(newButton(this, button.name, button.caption, button.at), &QPushButton::clicked, this, button.click);

    m_label18 = new ClickableLabel(this);
    m_label18->setObjectName(QStringLiteral("Label18"));
    m_label18->setStyleSheet(QStringLiteral("color: rgb(0,90,0); text-decoration: underline;"));
    m_label18->setCursor(Qt::PointingHandCursor);
    m_label18->setToolTip(QStringLiteral("点击切换登录方式（下次启动时生效）"));
    placeTwips(m_label18, 240, 9840, 2055, 300);
    connect(m_label18, &ClickableLabel::clicked, this, [this] { switchLoginMode(); });

    // Case list panel, beyond the normal width.
    m_caseList = new PagedList(this, CaseListGeometry, CaseRowTops, 11400, 1500);
    connect(m_caseList, &PagedList::rowClicked, this, [this](int, long long index) { recall(index); });

    // Choosing a hospital rebuilds the title; choosing a body part or a template fills what follows from it.
    onEntryChosen(m_combo6, this, [this] { updateTitle(); });
    onEntryChosen(m_combo2, this, [this] { chooseBodyPart(); });
    onEntryChosen(m_combo4, this, [this] { chooseTemplate(); });

    // Tab runs down the report as it is written: the patient, the template, the texts, then the dates, physicians
    // and hospital (skipped while they are locked) and the buttons, in the order they were made.
    QWidget* const tabOrder[] = {m_combo2, m_text7,  m_combo1, m_combo3, m_text2,
                                 m_combo5, m_combo4, m_text4,  m_text5,  m_text14};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    updatePanelFocus();

    // The commands of the right-click menu (contextMenuEvent) also answer to their shortcuts.
    addCommandShortcuts(*this);
}

void Form1::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(236, 241, 247));
    p.setPen(QColor(160, 175, 200));
    p.drawRect(twipsRect(120, 2040, 10935, 8100).adjusted(0, 0, -1, -1));
    p.drawLine(twipsToPixels(2520), twipsToPixels(2640), twipsToPixels(2520), twipsToPixels(10140));
    p.drawLine(twipsToPixels(9780), twipsToPixels(2640), twipsToPixels(9780), twipsToPixels(10140));
    if (m_panelOpen)
        p.drawRect(twipsRect(11280, 240, 1900, 9840).adjusted(0, 0, -1, -1));
}

void Form1::contextMenuEvent(QContextMenuEvent* e) {
    // Fields with menus of their own (cut, copy, paste) keep them; the rest of the window shows the commands.
    if (workspaceCommands().empty())
        return;
    qint64 caseId = 0;
    try {
        caseId = caseAt(e->pos());
    } catch (const DbError& error) {
        MessageBox::warning(this, error.userMessage());
        return;
    }
    // Shown without a nested event loop, so that a command may close this window.
    if (QMenu* menu = newCommandMenu(*this, caseId))
        menu->popup(e->globalPos());
}

qint64 Form1::caseAt(const QPoint& pos) const {
    QWidget* under = childAt(pos);
    for (int row = 0; row < CaseRowTops.size(); ++row) {
        if (under != m_caseList->row(row))
            continue;
        const long long index = m_caseList->firstVisible() + row;
        return m_rows && index < m_rows->count() ? m_rows->id(index) : CaseListRows::NoCase;
    }
    return 0;
}

Form1::LoadResult Form1::load() {
    AppState& state = appState();
    move(0, 0);
    state.CurrentTemplateTable = QStringLiteral("X光模板");
    state.CaseTable = schema::CaseTable;
    m_label7->setText(QStringLiteral("X光"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_combo6, m_text17, m_combo8, m_combo7, m_text13, m_text12})
        w->setEnabled(false);
    placeLeftOfCentre(this);
    LoadResult result = LoadResult::Shown;
    try {
        DbConnection& db = OpenDatabase();
        ensureArchiveIndexes(db);
        resize(twipsToPixels(11175), twipsToPixels(10250));
        for (QLineEdit* date : {m_text12, m_text13, m_text17})
            date->setText(todayText());
        QStringList ages;
        for (int i = 1; i <= 100; ++i)
            ages << QString::number(i);
        fillEntries(m_combo3, ages);
        fillEntries(m_combo2, templates::bodyParts(db, state.CurrentTemplateTable));
        fillPhysicians();
        fillHospitals();
        fillEntries(m_combo5, directories::directoryNames(db, schema::ClinicalDoctorsTable, DoctorNameColumn));
        const CaseTableStats stats = caseTableStats(db);
        showNextNumber(stats);
        updateTitle();
        reloadCaseList(stats);
        markUnchanged();
        applyLoginGate(result);
    } catch (const DbError& e) {
        m_loadError = e.userMessage() + u'\n' + databaseSettings().location();
        return LoadResult::Failed;
    }
    return result;
}

void Form1::applyLoginGate(LoadResult& result) {
    const users::LoginGate gate = users::loginGate(OpenDatabase(), appState().MainWindowEntered == 1);
    // Every load shows the stored mode: the label is the only way to switch it.
    m_label18->setText(gate.directEntry ? DirectModeText : PasswordModeText);
    if (!gate.askLogin)
        return;
    hide();
    result = LoadResult::LoginShown;
    nav::show(nav::Window::Login);
}

bool Form1::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && (m_activationPending || codes::Form5::current())) {
        m_activationPending = false;
        onActivate();
    }
    return QWidget::event(e);
}

void Form1::closeEvent(QCloseEvent* e) {
    // The window's own close button ends the program, as 退出 does, and asks first as 退出 does.
    if (!m_leaving && isVisible() && !mayDiscardReport()) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
    if (!m_leaving && isVisible())
        nav::endProgram(0);
}

namespace {
// What counts as a change of the report: what the user typed or chose, not the number the list shows next nor
// the modality option, which only chooses the template table.
Report comparable(Report report) {
    report.number.clear();
    report.modality.clear();
    return report;
}
} // namespace

bool Form1::hasUnstoredChanges() const {
    return comparable(report()) != m_unchanged;
}

void Form1::markUnchanged() {
    m_unchanged = comparable(report());
    // Stored, modified, recalled or emptied: nothing is left to lose. (The load's own call comes before the draft
    // of the last session has been offered, and leaves it.)
    if (m_draftOffered)
        removeDraft();
}

bool Form1::mayReplace(std::span<const Field> fields) {
    const Report now = comparable(report());
    const bool changed = std::any_of(fields.begin(), fields.end(), [&](Field f) { return now[f] != m_unchanged[f]; });
    return !changed || MessageBox::destructiveQuestion(this, QStringLiteral("当前报告尚未存储，确定要放弃吗？"));
}

bool Form1::mayDiscardReport() {
    if (!mayReplace(AllFields))
        return false;
    // Left on purpose: the report is not offered again at the next start.
    removeDraft();
    return true;
}

void Form1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (m_draftTimer)
        return;
    // The first show: after the login where there is one, never while the login window is up. The question waits
    // until the window is on screen.
    m_draftTimer = new QTimer(this);
    m_draftTimer->setInterval(DraftIntervalMs);
    connect(m_draftTimer, &QTimer::timeout, this, [this] { keepDraft(); });
    QTimer::singleShot(0, this, [this] {
        offerDraft();
        m_draftTimer->start();
        sayDicomSettingsProblems(this);
    });
}

namespace {
// The question names whose report it is and when it was last kept, so that the writer knows what comes back.
QString draftQuestion(const cases::Draft& draft) {
    const QString name = draft.report.name.trimmed();
    QString text = QStringLiteral("恢复上次未存储的报告？\n\n姓名：%1")
                       .arg(name.isEmpty() ? QStringLiteral("（未填写）") : draft.report.name);
    if (draft.savedAt.isValid())
        text += QStringLiteral("\n保存时间：%1").arg(draft.savedAt.toLocalTime().toString(u"yyyy-MM-dd HH:mm"));
    return text;
}
} // namespace

void Form1::offerDraft() {
    if (m_draftOffered)
        return;
    m_draftOffered = true;
    std::optional<cases::Draft> draft;
    try {
        draft = cases::readDraft(OpenDatabase(), cases::thisWorkstation(), appState().LoggedInUser);
    } catch (const DbError& e) {
        qWarning("The draft of the last session could not be read (database error %d, code %d)", int(e.kind()),
                 e.code());
        return;
    }
    if (!draft)
        return;
    // Every normal way out removes the draft: one that is still there was left by a crash or a power cut.
    m_draftMayExist = true;
    if (!MessageBox::question(this, draftQuestion(*draft))) {
        removeDraft();
        return;
    }
    for (int option = 1; option <= int(std::size(Modalities)); ++option) {
        if (S(Modalities[option - 1].table) != draft->templateTable)
            continue;
        m_options[option]->setChecked(true);
        chooseModality(option);
        break;
    }
    // The number stays the one the load showed: the draft's may have gone to another case since, and the restored
    // report is a new one until it is stored.
    Report restored = draft->report;
    restored.number = text(Field::Number);
    showReport(restored);
    m_caseOnScreen = 0;
    m_templateOnScreen = 0;
    try {
        fillEntries(m_combo4,
                    templates::templateNames(OpenDatabase(), appState().CurrentTemplateTable, restored.bodyPart),
                    restored.templateName);
    } catch (const DbError&) {
        // The list of template names is only a help for choosing; the restored name stays as it is.
    }
    updateTitle();
    // Still unstored: m_unchanged is the empty report of the load, so the draft is kept and asked about on leaving.
}

void Form1::keepDraft() {
    // While the file's check at start runs, the draft's write would wait for it on the window's thread: the next
    // tick keeps it.
    if (!m_draftOffered || store::fileCheckRunning())
        return;
    const Report now = report();
    DraftShown shown{comparable(now), appState().CurrentTemplateTable};
    if (shown.report == m_unchanged) {
        // Back to what was stored or loaded.
        removeDraft();
        return;
    }
    if (m_draft == shown)
        return;
    m_draftMayExist = true;
    try {
        cases::saveDraft(OpenDatabase(), cases::thisWorkstation(), appState().LoggedInUser, now, shown.templateTable,
                         QDateTime::currentDateTimeUtc());
        m_draft = std::move(shown);
    } catch (const DbError& e) {
        // The user is not interrupted: the next tick tries again. No text of the report goes into the log.
        qWarning("The draft of the report could not be saved (database error %d, code %d)", int(e.kind()), e.code());
    }
}

void Form1::removeDraft() {
    if (!m_draftMayExist)
        return;
    try {
        cases::deleteDraft(OpenDatabase(), cases::thisWorkstation(), appState().LoggedInUser);
        m_draftMayExist = false;
        m_draft.reset();
    } catch (const DbError& e) {
        // Tried again at the next tick while the report has no unstored changes.
        qWarning("The draft of the report could not be removed (database error %d, code %d)", int(e.kind()), e.code());
    }
}

void Form1::fillPhysicians() {
    const QStringList physicians =
        directories::directoryNames(OpenDatabase(), schema::PhysiciansTable, DoctorNameColumn);
    fillEntries(m_combo7, physicians, textOrFirst(m_combo7, physicians));
    fillEntries(m_combo8, physicians, textOrFirst(m_combo8, physicians));
}

void Form1::fillHospitals() {
    const QStringList hospitals =
        directories::directoryNames(OpenDatabase(), schema::HospitalsTable, QStringLiteral("医院名称"));
    fillEntries(m_combo6, hospitals, textOrFirst(m_combo6, hospitals));
}

void Form1::onActivate() {
    ContinueOnError step;
    step([&] { fillPhysicians(); });
    step([&] { fillHospitals(); });
    // The search waits for the keypad to close: a window system may hand the activation back here while a keypad
    // that replaced another is still open (no window manager, focus following the mouse).
    if (appState().SearchPending == 1 && !codes::Form5::isOpen())
        runPendingSearch();
}

void Form1::updateTitle() {
    const QString title = m_combo6->currentText() + m_label7->text() + QStringLiteral("检查报告书");
    m_label16->setText(title);
    m_label21->setText(title);
}

void Form1::showNextNumber(const CaseTableStats& stats) {
    // The number the engine will give the next case; an empty case table leaves the label as it is.
    if (stats.count == 0 || !stats.nextId)
        return;
    m_label20->setText(QString::number(*stats.nextId));
    m_caseOnScreen = 0;
}

void Form1::reloadCaseList() {
    reloadCaseList(caseTableStats(OpenDatabase()));
}

void Form1::reloadCaseList(const CaseTableStats& stats) {
    m_rows = CaseListRows::all(OpenDatabase(), stats);
    m_listCode.reset();
    m_caseList->refill(m_rows);
}

void Form1::refresh() {
    // One read of the case table serves the next number and the list.
    ContinueOnError step;
    CaseTableStats stats;
    const bool read = step([&] { stats = caseTableStats(OpenDatabase()); });
    if (read)
        showNextNumber(stats);
    updateTitle();
    if (read)
        step([&] { reloadCaseList(stats); });
}

void Form1::runPendingSearch() {
    AppState& state = appState();
    state.SearchPending = 0;
    m_caseList->resetForSearch();
    searchCases(state.KeypadCode);
}

void Form1::searchCases(const QString& code) {
    ContinueOnError step;
    step([&] {
        m_rows = CaseListRows::search(OpenDatabase(), code);
        m_listCode = code;
        m_caseList->refill(m_rows);
    });
}

void Form1::openKeypad() {
    auto* keypad = codes::Form5::startSearch(this);
    connect(keypad, &codes::Form5::closed, this, [this] {
        // Activation comes back from the keypad; where the platform does not report it, run it here.
        m_activationPending = true;
        QTimer::singleShot(0, this, [this] {
            if (m_activationPending && isVisible()) {
                m_activationPending = false;
                onActivate();
            }
        });
    });
}

void Form1::togglePanel() {
    m_panelOpen = !m_panelOpen;
    resize(twipsToPixels(m_panelOpen ? 13260 : 11175), height());
    updatePanelFocus();
    update();
}

void Form1::updatePanelFocus() {
    // Beyond the window's edge while the panel is closed, the list and its buttons take no focus from Tab.
    const Qt::FocusPolicy policy = m_panelOpen ? Qt::StrongFocus : Qt::NoFocus;
    m_caseList->thumb()->setFocusPolicy(policy);
    for (const char* name : {"Command12", "Command16"})
        if (auto* button = findChild<QPushButton*>(QLatin1String(name)))
            button->setFocusPolicy(policy);
}

namespace {
// The fields a case fills; the clinical doctor and the review date stay as they are.
constexpr Field Recalled[] = {Field::Hospital,   Field::Modality, Field::BodyPart,   Field::TemplateName,
                              Field::Number,     Field::Name,     Field::Sex,        Field::Age,
                              Field::FilmNumber, Field::ExamDate, Field::ReportDate, Field::Reporter,
                              Field::Reviewer,   Field::Findings, Field::Advice,     Field::Diagnosis};
} // namespace

void Form1::clearRecalledFields() {
    Report shown = report();
    // What the report held before the first of a run of recalls: 清空 brings it back for the next new report.
    if (!m_beforeRecall)
        m_beforeRecall = shown;
    for (Field f : Recalled)
        shown[f].clear();
    showReport(shown);
    m_caseOnScreen = 0;
    m_templateOnScreen = 0;
    // Emptied with the writer's consent: should the case be gone, the empty report holds nothing to lose.
    markUnchanged();
}

bool Form1::showStoredCase(qint64 id) {
    const std::optional<Report> stored = cases::readCase(OpenDatabase(), id);
    if (!stored)
        return false;
    Report shown = report();
    for (Field f : Recalled)
        shown[f] = (*stored)[f];
    showReport(shown);
    m_caseOnScreen = id;
    m_recalled = shown;
    markUnchanged();
    return true;
}

void Form1::recallCase(qint64 id) {
    if (!mayReplace(Recalled))
        return;
    clearRecalledFields();
    try {
        if (!showStoredCase(id))
            MessageBox::warning(this, QStringLiteral("该病例已不存在（可能已被删除）。"));
    } catch (const DbError& e) {
        MessageBox::warning(this, QStringLiteral("无法读取该病例：%1").arg(e.userMessage()));
    }
}

void Form1::recall(long long index) {
    if (!mayReplace(Recalled))
        return;
    clearRecalledFields();
    if (!m_rows || index < 0 || index >= m_rows->count())
        return;
    try {
        const qint64 id = m_rows->id(index);
        if (id == CaseListRows::NoCase || !showStoredCase(id)) {
            // Deleted, here or on another workstation, since the list was read: the list is read anew.
            MessageBox::warning(this, QStringLiteral("该病例已不存在（可能已被删除），病例列表已刷新。"));
            if (m_listCode)
                searchCases(*m_listCode);
            else
                refresh();
            return;
        }
    } catch (const DbError& e) {
        MessageBox::warning(this, QStringLiteral("无法读取该病例：%1").arg(e.userMessage()));
    }
}

void Form1::chooseModality(int option) {
    const ModalityOption& m = Modalities[option - 1];
    m_modalityOption = option;
    appState().CurrentTemplateTable = S(m.table);
    m_label7->setText(S(m.text));
    // The number stays on screen, but a template chosen from another table can no longer be changed from here.
    m_templateOnScreen = 0;
    fillEntries(m_combo2, {}, QString());
    fillEntries(m_combo4, {}, QString());
    for (QPlainTextEdit* editor : {m_text4, m_text14, m_text5})
        emptyUndoably(editor);
    if (m.hasBodyParts) {
        try {
            fillEntries(m_combo2, templates::bodyParts(OpenDatabase(), S(m.table), m.filtered ? S(m.text) : QString()));
        } catch (const DbError& e) {
            MessageBox::warning(this, e.userMessage());
        }
    }
    updateTitle();
}

void Form1::chooseBodyPart() {
    const QString part = m_combo2->currentText();
    fillEntries(m_combo4, {}, QString());
    // The texts go with the body part, each as one step that Ctrl+Z takes back.
    for (QPlainTextEdit* editor : {m_text4, m_text14, m_text5})
        emptyUndoably(editor);
    m_templateOnScreen = 0;
    try {
        fillEntries(m_combo4, templates::templateNames(OpenDatabase(), appState().CurrentTemplateTable, part),
                    QString());
    } catch (const DbError& e) {
        MessageBox::warning(this, e.userMessage());
    }
}

void Form1::chooseTemplate() {
    try {
        const templates::TemplateText chosen =
            templates::readTemplateNamed(OpenDatabase(), appState().CurrentTemplateTable, m_combo4->currentText());
        m_label20->setText(QString::number(chosen.id));
        // After 清空 the modality is empty until an option is chosen; a template of the option's table gives it
        // back, so that the report is not stored as modality "x" (nor the template changed to "--").
        if (m_label7->text().isEmpty())
            m_label7->setText(S(Modalities[m_modalityOption - 1].text));
        m_combo2->setEditText(chosen.bodyPart);
        replaceUndoably(m_text4, chosen.findings);
        replaceUndoably(m_text5, chosen.diagnosis);
        m_caseOnScreen = 0;
        m_templateOnScreen = chosen.id;
    } catch (const DbError& e) {
        MessageBox::warning(this, e.userMessage());
    }
}

void Form1::clearReport() {
    const Report before = report();
    for (Field f : Cleared) {
        if (auto* editor = qobject_cast<QPlainTextEdit*>(field(f)))
            emptyUndoably(editor);
        else
            setText(f, QString());
    }
    // What a recall brought in and the writer left as it was does not pass to the next new report: the dates are
    // today's again, the hospital and the physicians those of before the recall. What the writer set stays.
    if (m_beforeRecall && m_recalled) {
        const auto fromRecall = [&](Field f) { return before[f] == (*m_recalled)[f]; };
        for (Field f : {Field::ExamDate, Field::ReportDate})
            if (fromRecall(f))
                setText(f, todayText());
        for (Field f : {Field::Hospital, Field::Reporter, Field::Reviewer})
            if (fromRecall(f))
                setText(f, (*m_beforeRecall)[f]);
    }
    m_beforeRecall.reset();
    m_recalled.reset();
    m_caseOnScreen = 0;
    m_templateOnScreen = 0;
    markUnchanged();
}

void Form1::switchLoginMode() {
    const QString current = m_label18->text();
    if (!MessageBox::question(this, QStringLiteral("真的要取消") + current + QStringLiteral("方式吗？！")))
        return;
    QString marker;
    QString next;
    if (current == DirectModeText) {
        next = PasswordModeText;
        marker = QString::fromLatin1(PasswordLoginMarker);
    } else if (current == PasswordModeText) {
        next = DirectModeText;
        marker = QString::fromLatin1(DirectEntryMarker);
    } else {
        return;
    }
    try {
        users::writeLoginMode(OpenDatabase(), marker);
        m_label18->setText(next);
    } catch (const DbError& e) {
        MessageBox::warning(this, QStringLiteral("登录方式未能保存：%1").arg(e.userMessage()));
    }
}

void Form1::openWindow(int window) {
    if (!mayDiscardReport())
        return;
    appState().MainWindowEntered = 1;
    if (codes::Form5::current())
        codes::Form5::current()->close();
    m_leaving = true;
    close(); // unloads: the report on screen is gone
    nav::show(nav::Window(window));
}

QWidget* Form1::field(Field f) const {
    switch (f) {
    case Field::Modality:
        return m_label7;
    case Field::BodyPart:
        return m_combo2;
    case Field::Name:
        return m_text7;
    case Field::Sex:
        return m_combo1;
    case Field::Age:
        return m_combo3;
    case Field::FilmNumber:
        return m_text2;
    case Field::ClinicalDoctor:
        return m_combo5;
    case Field::ExamDate:
        return m_text12;
    case Field::ReportDate:
        return m_text13;
    case Field::ReviewDate:
        return m_text17;
    case Field::Reporter:
        return m_combo7;
    case Field::Reviewer:
        return m_combo8;
    case Field::Hospital:
        return m_combo6;
    case Field::TemplateName:
        return m_combo4;
    case Field::Findings:
        return m_text4;
    case Field::Diagnosis:
        return m_text5;
    case Field::Advice:
        return m_text14;
    case Field::Number:
        return m_label20;
    }
    return nullptr;
}

QString Form1::text(Field f) const {
    QWidget* w = field(f);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return editorText(m);
    return {};
}

void Form1::setText(Field f, const QString& value) {
    QWidget* w = field(f);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(value);
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setEditText(value);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(value);
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        m->setPlainText(value);
    // A new number is no longer the recalled case's; the chosen template stays chosen (its buttons still work
    // after a print or a store showed another number) until another is chosen or the report goes.
    if (f == Field::Number)
        m_caseOnScreen = 0;
}

Report Form1::report() const {
    Report r;
    for (Field f : AllFields)
        r[f] = text(f);
    return r;
}

void Form1::showReport(const Report& r) {
    for (Field f : AllFields)
        if (text(f) != r[f])
            setText(f, r[f]);
}

void Form1::setEntries(Field f, const QStringList& list) {
    if (auto* c = qobject_cast<QComboBox*>(field(f)))
        fillEntries(c, list, QString());
}

// ---- start-up ----

Form1* startProgram() {
    loadErrorText.clear();
    // A large archive is checked beside the start; damage it finds is said at once, and no write goes through.
    store::setFileDamageHandler([](const QStringList& damage) {
        QMetaObject::invokeMethod(
            qApp,
            [damage] {
                MessageBox::warning(QApplication::activeWindow(),
                                    DbError::withArgs(DbErrorKind::Damaged, damage, {}, {}).userMessage());
            },
            Qt::QueuedConnection);
    });
    auto* form = new Form1;
    const Form1::LoadResult result = form->load();
    if (result == Form1::LoadResult::Failed) {
        loadErrorText = form->loadError();
        delete form;
        return nullptr;
    }
    if (result == Form1::LoadResult::Shown)
        form->show();
    return form;
}

QString startupError() {
    return loadErrorText;
}

} // namespace rs::workspace
