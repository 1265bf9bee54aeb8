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
#include "workspace/main_window_names.h"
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
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <type_traits>
#include <variant>

namespace rs::workspace {

using namespace rs::store;
using namespace rs::names::main_window;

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
using FieldMember = std::variant<QComboBox * MainWindow::*, QLineEdit * MainWindow::*, QPlainTextEdit * MainWindow::*>;

struct ReportFieldControl {
    const char* name;
    FieldMember member;
    TwipsRect at;
};

template <class Control>
void makeReportField(MainWindow& window, Control* MainWindow::*member, const char* name, const TwipsRect& at) {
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

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(WindowName));
    setAttribute(Qt::WA_DeleteOnClose);
    nav::setMainWindow(this);
    setWindowTitle(QStringLiteral("影像报告工作站"));
    buildControls();
    showLabelsAsPlainText(this);
    new WindowDragger(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls() {
    setFont(windowFont(10));
    resize(twipsToPixels(11175), twipsToPixels(10250));

    // Title and its shadow.
    m_titleShadow = new QLabel(this);
    m_titleShadow->setObjectName(QLatin1String(TitleShadowLabel));
    m_title = new QLabel(this);
    m_title->setObjectName(QLatin1String(TitleLabel));
    QFont titleFont = font();
    titleFont.setPointSize(20);
    for (QLabel* l : {m_titleShadow, m_title}) {
        l->setFont(titleFont);
        l->setAlignment(Qt::AlignCenter);
    }
    m_titleShadow->setStyleSheet(QStringLiteral("color: rgb(170,190,215);"));
    m_title->setStyleSheet(QStringLiteral("color: rgb(20,50,110);"));
    placeTwips(m_titleShadow, 2730, 680, 8100, 615);
    placeTwips(m_title, 2745, 720, 8160, 615);

    // Report fields (their tab order is set below); the member that keeps a field gives its kind of control.
    m_modality = newPanelLabel(this, ModalityLabel, {840, 2760, 1455, 315});
    const ReportFieldControl fields[] = {
        {BodyPartBox, &MainWindow::m_bodyPart, {840, 3217, 1455, 360}},
        {PatientNameField, &MainWindow::m_patientName, {840, 3719, 1455, 375}},
        {SexBox, &MainWindow::m_sex, {840, 4236, 1455, 360}},
        {AgeBox, &MainWindow::m_age, {840, 4738, 1455, 360}},
        {FilmNumberField, &MainWindow::m_filmNumber, {840, 5240, 1455, 375}},
        {ClinicalDoctorBox, &MainWindow::m_clinicalDoctor, {840, 5760, 1455, 360}},
        {ExamDateField, &MainWindow::m_examDate, {840, 6600, 1215, 375}},
        {ReportDateField, &MainWindow::m_reportDate, {840, 7095, 1215, 375}},
        {ReviewDateField, &MainWindow::m_reviewDate, {840, 7620, 1215, 375}},
        {ReporterBox, &MainWindow::m_reporter, {840, 8925, 1215, 360}},
        {ReviewerBox, &MainWindow::m_reviewer, {840, 9405, 1215, 360}},
        {HospitalBox, &MainWindow::m_hospital, {240, 1440, 2025, 330}},
        {TemplateNameBox, &MainWindow::m_templateName, {3840, 2790, 5775, 360}},
        {FindingsText, &MainWindow::m_findings, {2640, 3480, 6975, 3735}},
        {DiagnosisText, &MainWindow::m_diagnosis, {2640, 7560, 6975, 975}},
        {AdviceText, &MainWindow::m_advice, {2640, 8880, 6975, 975}},
    };
    for (const ReportFieldControl& field : fields)
        std::visit([&](auto member) { makeReportField(*this, member, field.name, field.at); }, field.member);
    for (const Caption& caption : Captions)
        newCaption(this, caption);
    m_number = newPanelLabel(this, NumberLabel, {9960, 2760, 975, 350});
    m_number->setAlignment(Qt::AlignCenter);
    m_sex->addItems({QStringLiteral("男"), QStringLiteral("女"), QStringLiteral("?")});
    m_sex->setEditText(QStringLiteral("男"));

    // A4 printing comes before the lock boxes: Check2 unlocks it, and the tab order runs from it to them.
    m_printA4 = newButton(this, PrintA4Button, u"A4打印", {9960, 8800, 975, 350});
    connect(m_printA4, &QPushButton::clicked, this, [this] { cases::printReport(*this, print::Paper::A4); });

    // Unlock check boxes.
    struct Lock {
        const char* name;
        QWidget* target;
        double l, t, w, h;
    };
    const Lock locks[] = {
        {HospitalLock, m_hospital, 2250, 1560, 135, 200},     {PrintA4Lock, m_printA4, 10920, 8880, 135, 225},
        {ExamDateLock, m_examDate, 2095, 6600, 200, 200},     {ReportDateLock, m_reportDate, 2095, 7125, 200, 200},
        {ReviewDateLock, m_reviewDate, 2095, 7755, 200, 200}, {ReporterLock, m_reporter, 2095, 8970, 200, 200},
        {ReviewerLock, m_reviewer, 2095, 9510, 200, 200},
    };
    for (const Lock& lock : locks) {
        auto* check = new QCheckBox(this);
        check->setObjectName(QLatin1String(lock.name));
        placeTwips(check, lock.l, lock.t, qMax(lock.w, 200.0), qMax(lock.h, 200.0));
        QWidget* target = lock.target;
        connect(check, &QCheckBox::clicked, this, [target] { target->setEnabled(!target->isEnabled()); });
    }
    m_printA4->setEnabled(false);

    // Modality options.
    for (int i = 0; i < 7; ++i) {
        auto* option = new QRadioButton(S(Modalities[i].caption), this);
        option->setObjectName(QLatin1String(ModalityOptions[i]));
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
        for (QLineEdit* date : {m_examDate, m_reportDate, m_reviewDate})
            date->setText(todayText());
    };
    const ButtonControl buttons[] = {
        {TodaysDatesButton, u"使用当前日期", {840, 8160, 1215, 375}, fillTodaysDates},
        {ClearButton,
         u"清空",
         {9960, 9200, 975, 350},
         [this] {
             if (mayReplace(Cleared))
                 clearReport();
         }},
        {ChangePasswordButton,
         u"修改密码",
         {9960, 3187, 975, 350},
         [this] { openWindow(int(nav::Window::ChangePassword)); }},
        {HospitalsButton, u"医院管理", {9960, 3590, 975, 350}, [this] { openWindow(int(nav::Window::Hospitals)); }},
        {UsersButton, u"用户管理", {9960, 3993, 975, 350}, [this] { openWindow(int(nav::Window::Users)); }},
        {PhysiciansButton, u"影像医师", {9960, 4396, 975, 350}, [this] { openWindow(int(nav::Window::Physicians)); }},
        {ClinicalDoctorsButton,
         u"临床医师",
         {9960, 4800, 975, 350},
         [this] { openWindow(int(nav::Window::ClinicalDoctors)); }},
        {AddTemplateButton, u"加入模版", {9960, 5400, 975, 350}, entering([this] { templates::addTemplate(*this); })},
        {DeleteTemplateButton, u"删除模版", {9960, 5788, 975, 350}, entering([this] {
             templates::deleteTemplate(*this);
         })},
        {ModifyTemplateButton, u"修改模版", {9960, 6176, 975, 350}, entering([this] {
             templates::modifyTemplate(*this);
         })},
        {RecallCaseButton, u"调用病例", {9960, 6720, 975, 350}, entering([this] { togglePanel(); })},
        {DeleteCaseButton, u"删除病例", {9960, 7080, 975, 350}, entering([this] { cases::deleteCase(*this); })},
        {ModifyCaseButton, u"修改病例", {9960, 7440, 975, 350}, entering([this] { cases::modifyCase(*this); })},
        {StoreCaseButton, u"存储病例", {9960, 7800, 975, 350}, entering([this] { cases::askAndStoreCase(*this); })},
        {PrintB5Button, u"B5打印", {9960, 8400, 975, 350}, [this] { cases::printReport(*this, print::Paper::B5); }},
        {ExitButton,
         u"退出",
         {9960, 9600, 975, 350},
         [this] {
             if (mayDiscardReport())
                 nav::endProgram(0);
         }},
        {RefreshButton, u"刷新", {11400, 9120, 1480, 375}, [this] { refresh(); }},
        {FindButton, u"查找", {11400, 9600, 1480, 375}, [this] { openKeypad(); }},
    };
    for (const ButtonControl& button : buttons)
        connect(newButton(this, button.name, button.caption, button.at), &QPushButton::clicked, this, button.click);

    m_loginMode = new ClickableLabel(this);
    m_loginMode->setObjectName(QLatin1String(LoginModeLabel));
    m_loginMode->setStyleSheet(QStringLiteral("color: rgb(0,90,0); text-decoration: underline;"));
    m_loginMode->setCursor(Qt::PointingHandCursor);
    m_loginMode->setToolTip(QStringLiteral("点击切换登录方式（下次启动时生效）"));
    placeTwips(m_loginMode, 240, 9840, 2055, 300);
    connect(m_loginMode, &ClickableLabel::clicked, this, [this] { switchLoginMode(); });

    // Case list panel, beyond the normal width.
    m_caseList = new PagedList(this, CaseListGeometry, CaseRowTops, 11400, 1500);
    connect(m_caseList, &PagedList::rowClicked, this, [this](int, long long index) { recall(index); });

    // Choosing a hospital rebuilds the title; choosing a body part or a template fills what follows from it.
    onEntryChosen(m_hospital, this, [this] { updateTitle(); });
    onEntryChosen(m_bodyPart, this, [this] { chooseBodyPart(); });
    onEntryChosen(m_templateName, this, [this] { chooseTemplate(); });

    // Tab runs down the report as it is written: the patient, the template, the texts, then the dates, physicians
    // and hospital (skipped while they are locked) and the buttons, in the order they were made.
    QWidget* const tabOrder[] = {m_bodyPart,       m_patientName,  m_sex,      m_age,       m_filmNumber,
                                 m_clinicalDoctor, m_templateName, m_findings, m_diagnosis, m_advice};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    updatePanelFocus();

    // The commands of the right-click menu (contextMenuEvent) also answer to their shortcuts.
    addCommandShortcuts(*this);
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(236, 241, 247));
    p.setPen(QColor(160, 175, 200));
    p.drawRect(twipsRect(120, 2040, 10935, 8100).adjusted(0, 0, -1, -1));
    p.drawLine(twipsToPixels(2520), twipsToPixels(2640), twipsToPixels(2520), twipsToPixels(10140));
    p.drawLine(twipsToPixels(9780), twipsToPixels(2640), twipsToPixels(9780), twipsToPixels(10140));
    if (m_panelOpen)
        p.drawRect(twipsRect(11280, 240, 1900, 9840).adjusted(0, 0, -1, -1));
}

void MainWindow::contextMenuEvent(QContextMenuEvent* e) {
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

qint64 MainWindow::caseAt(const QPoint& pos) const {
    QWidget* under = childAt(pos);
    for (int row = 0; row < CaseRowTops.size(); ++row) {
        if (under != m_caseList->row(row))
            continue;
        const long long index = m_caseList->firstVisible() + row;
        return m_rows && index < m_rows->count() ? m_rows->id(index) : CaseListRows::NoCase;
    }
    return 0;
}

MainWindow::LoadResult MainWindow::load() {
    AppState& state = appState();
    move(0, 0);
    state.CurrentTemplateTable = QStringLiteral("X光模板");
    state.CaseTable = schema::CaseTable;
    m_modality->setText(QStringLiteral("X光"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_hospital, m_reviewDate, m_reviewer, m_reporter, m_reportDate, m_examDate})
        w->setEnabled(false);
    placeLeftOfCentre(this);
    LoadResult result = LoadResult::Shown;
    try {
        DbConnection& db = OpenDatabase();
        ensureArchiveIndexes(db);
        resize(twipsToPixels(11175), twipsToPixels(10250));
        for (QLineEdit* date : {m_examDate, m_reportDate, m_reviewDate})
            date->setText(todayText());
        QStringList ages;
        for (int i = 1; i <= 100; ++i)
            ages << QString::number(i);
        fillEntries(m_age, ages);
        fillEntries(m_bodyPart, templates::bodyParts(db, state.CurrentTemplateTable));
        fillPhysicians();
        fillHospitals();
        fillEntries(m_clinicalDoctor, directories::directoryNames(db, schema::ClinicalDoctorsTable, DoctorNameColumn));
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

void MainWindow::applyLoginGate(LoadResult& result) {
    const users::LoginGate gate =
        users::loginGate(OpenDatabase(), loggedInWriteContext(), appState().MainWindowEntered == 1);
    // Every load shows the stored mode: the label is the only way to switch it.
    m_loginMode->setText(gate.directEntry ? DirectModeText : PasswordModeText);
    if (!gate.askLogin)
        return;
    hide();
    result = LoadResult::LoginShown;
    nav::show(nav::Window::Login);
}

bool MainWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && (m_activationPending || codes::KeypadWindow::current())) {
        m_activationPending = false;
        onActivate();
    }
    return QWidget::event(e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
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

bool MainWindow::hasUnstoredChanges() const {
    return comparable(report()) != m_unchanged;
}

void MainWindow::markUnchanged() {
    m_unchanged = comparable(report());
    // Stored, modified, recalled or emptied: nothing is left to lose. (The load's own call comes before the draft
    // of the last session has been offered, and leaves it.)
    if (m_draftOffered)
        removeDraft();
}

bool MainWindow::mayReplace(std::span<const Field> fields) {
    const Report now = comparable(report());
    const bool changed = std::any_of(fields.begin(), fields.end(), [&](Field f) { return now[f] != m_unchanged[f]; });
    return !changed || MessageBox::destructiveQuestion(this, QStringLiteral("当前报告尚未存储，确定要放弃吗？"));
}

bool MainWindow::mayDiscardReport() {
    if (!mayReplace(AllFields))
        return false;
    // Left on purpose: the report is not offered again at the next start.
    removeDraft();
    return true;
}

void MainWindow::showEvent(QShowEvent* e) {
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

void MainWindow::offerDraft() {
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
        fillEntries(m_templateName,
                    templates::templateNames(OpenDatabase(), appState().CurrentTemplateTable, restored.bodyPart),
                    restored.templateName);
    } catch (const DbError&) {
        // The list of template names is only a help for choosing; the restored name stays as it is.
    }
    updateTitle();
    // Still unstored: m_unchanged is the empty report of the load, so the draft is kept and asked about on leaving.
}

void MainWindow::keepDraft() {
    // While the file's check at start runs, the draft's write would wait for it on the window's thread: the next
    // tick keeps it.
    if (!m_draftOffered || store::wholeFileReadRunning())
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

void MainWindow::removeDraft() {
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

void MainWindow::fillPhysicians() {
    const QStringList physicians =
        directories::directoryNames(OpenDatabase(), schema::PhysiciansTable, DoctorNameColumn);
    fillEntries(m_reporter, physicians, textOrFirst(m_reporter, physicians));
    fillEntries(m_reviewer, physicians, textOrFirst(m_reviewer, physicians));
}

void MainWindow::fillHospitals() {
    const QStringList hospitals =
        directories::directoryNames(OpenDatabase(), schema::HospitalsTable, QStringLiteral("医院名称"));
    fillEntries(m_hospital, hospitals, textOrFirst(m_hospital, hospitals));
}

void MainWindow::onActivate() {
    ContinueOnError step;
    step([&] { fillPhysicians(); });
    step([&] { fillHospitals(); });
    // The search waits for the keypad to close: a window system may hand the activation back here while a keypad
    // that replaced another is still open (no window manager, focus following the mouse).
    if (m_keypadSearch.pending() && !codes::KeypadWindow::isOpen())
        runPendingSearch();
}

void MainWindow::updateTitle() {
    const QString title = m_hospital->currentText() + m_modality->text() + QStringLiteral("检查报告书");
    m_title->setText(title);
    m_titleShadow->setText(title);
}

void MainWindow::showNextNumber(const CaseTableStats& stats) {
    // The number the engine will give the next case; an empty case table leaves the label as it is.
    if (stats.count == 0 || !stats.nextId)
        return;
    m_number->setText(QString::number(*stats.nextId));
    m_caseOnScreen = 0;
}

void MainWindow::reloadCaseList() {
    reloadCaseList(caseTableStats(OpenDatabase()));
}

void MainWindow::reloadCaseList(const CaseTableStats& stats) {
    m_rows = CaseListRows::all(OpenDatabase(), stats);
    m_listCode.reset();
    m_caseList->refill(m_rows);
}

void MainWindow::refresh() {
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

void MainWindow::runPendingSearch() {
    searchByCode(m_keypadSearch.take());
}

void MainWindow::searchByCode(const QString& code) {
    m_caseList->resetForSearch();
    searchCases(code);
}

void MainWindow::searchCases(const QString& code) {
    ContinueOnError step;
    step([&] {
        m_rows = CaseListRows::search(OpenDatabase(), code);
        m_listCode = code;
        m_caseList->refill(m_rows);
    });
}

void MainWindow::openKeypad() {
    auto* keypad = m_keypadSearch.start(this);
    connect(keypad, &codes::KeypadWindow::closed, this, [this] {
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

void MainWindow::togglePanel() {
    m_panelOpen = !m_panelOpen;
    resize(twipsToPixels(m_panelOpen ? 13260 : 11175), height());
    updatePanelFocus();
    update();
}

void MainWindow::updatePanelFocus() {
    // Beyond the window's edge while the panel is closed, the list and its buttons take no focus from Tab.
    const Qt::FocusPolicy policy = m_panelOpen ? Qt::StrongFocus : Qt::NoFocus;
    m_caseList->thumb()->setFocusPolicy(policy);
    for (const char* name : {RefreshButton, FindButton})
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

void MainWindow::clearRecalledFields() {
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

bool MainWindow::showStoredCase(qint64 id) {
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

void MainWindow::recallCase(qint64 id) {
    if (!mayReplace(Recalled))
        return;
    clearRecalledFields();
    try {
        if (!showStoredCase(id))
            MessageBox::warning(this, QStringLiteral("该病例已不存在（可能已被删除）。"));
    } catch (const DbError& e) {
        MessageBox::warning(this, adminlog::Failure::CaseNotRead,
                            QStringLiteral("无法读取该病例：%1").arg(e.userMessage()));
    }
}

void MainWindow::recall(long long index) {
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
        MessageBox::warning(this, adminlog::Failure::CaseNotRead,
                            QStringLiteral("无法读取该病例：%1").arg(e.userMessage()));
    }
}

void MainWindow::chooseModality(int option) {
    const ModalityOption& m = Modalities[option - 1];
    m_modalityOption = option;
    appState().CurrentTemplateTable = S(m.table);
    m_modality->setText(S(m.text));
    // The number stays on screen, but a template chosen from another table can no longer be changed from here.
    m_templateOnScreen = 0;
    fillEntries(m_bodyPart, {}, QString());
    fillEntries(m_templateName, {}, QString());
    for (QPlainTextEdit* editor : {m_findings, m_advice, m_diagnosis})
        emptyUndoably(editor);
    if (m.hasBodyParts) {
        try {
            fillEntries(m_bodyPart,
                        templates::bodyParts(OpenDatabase(), S(m.table), m.filtered ? S(m.text) : QString()));
        } catch (const DbError& e) {
            MessageBox::warning(this, e.userMessage());
        }
    }
    updateTitle();
}

void MainWindow::chooseBodyPart() {
    const QString part = m_bodyPart->currentText();
    fillEntries(m_templateName, {}, QString());
    // The texts go with the body part, each as one step that Ctrl+Z takes back.
    for (QPlainTextEdit* editor : {m_findings, m_advice, m_diagnosis})
        emptyUndoably(editor);
    m_templateOnScreen = 0;
    try {
        fillEntries(m_templateName, templates::templateNames(OpenDatabase(), appState().CurrentTemplateTable, part),
                    QString());
    } catch (const DbError& e) {
        MessageBox::warning(this, e.userMessage());
    }
}

void MainWindow::chooseTemplate() {
    try {
        const templates::TemplateText chosen = templates::readTemplateNamed(
            OpenDatabase(), appState().CurrentTemplateTable, m_templateName->currentText());
        m_number->setText(QString::number(chosen.id));
        // After 清空 the modality is empty until an option is chosen; a template of the option's table gives it
        // back, so that the report is not stored as modality "x" (nor the template changed to "--").
        if (m_modality->text().isEmpty())
            m_modality->setText(S(Modalities[m_modalityOption - 1].text));
        m_bodyPart->setEditText(chosen.bodyPart);
        replaceUndoably(m_findings, chosen.findings);
        replaceUndoably(m_diagnosis, chosen.diagnosis);
        m_caseOnScreen = 0;
        m_templateOnScreen = chosen.id;
    } catch (const DbError& e) {
        MessageBox::warning(this, e.userMessage());
    }
}

void MainWindow::clearReport() {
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

void MainWindow::switchLoginMode() {
    const QString current = m_loginMode->text();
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
        users::writeLoginMode(OpenDatabase(), loggedInWriteContext(), marker);
        m_loginMode->setText(next);
    } catch (const DbError& e) {
        MessageBox::warning(this, adminlog::Failure::LoginModeNotSaved,
                            QStringLiteral("登录方式未能保存：%1").arg(e.userMessage()));
    }
}

void MainWindow::openWindow(int window) {
    if (!mayDiscardReport())
        return;
    appState().MainWindowEntered = 1;
    if (codes::KeypadWindow::current())
        codes::KeypadWindow::current()->close();
    m_leaving = true;
    close(); // unloads: the report on screen is gone
    nav::show(nav::Window(window));
}

QWidget* MainWindow::field(Field f) const {
    switch (f) {
    case Field::Modality:
        return m_modality;
    case Field::BodyPart:
        return m_bodyPart;
    case Field::Name:
        return m_patientName;
    case Field::Sex:
        return m_sex;
    case Field::Age:
        return m_age;
    case Field::FilmNumber:
        return m_filmNumber;
    case Field::ClinicalDoctor:
        return m_clinicalDoctor;
    case Field::ExamDate:
        return m_examDate;
    case Field::ReportDate:
        return m_reportDate;
    case Field::ReviewDate:
        return m_reviewDate;
    case Field::Reporter:
        return m_reporter;
    case Field::Reviewer:
        return m_reviewer;
    case Field::Hospital:
        return m_hospital;
    case Field::TemplateName:
        return m_templateName;
    case Field::Findings:
        return m_findings;
    case Field::Diagnosis:
        return m_diagnosis;
    case Field::Advice:
        return m_advice;
    case Field::Number:
        return m_number;
    }
    return nullptr;
}

QString MainWindow::text(Field f) const {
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

void MainWindow::setText(Field f, const QString& value) {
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

Report MainWindow::report() const {
    Report r;
    for (Field f : AllFields)
        r[f] = text(f);
    return r;
}

void MainWindow::showReport(const Report& r) {
    for (Field f : AllFields)
        if (text(f) != r[f])
            setText(f, r[f]);
}

void MainWindow::setEntries(Field f, const QStringList& list) {
    if (auto* c = qobject_cast<QComboBox*>(field(f)))
        fillEntries(c, list, QString());
}

// ---- start-up ----

MainWindow* startProgram() {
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
    // A write that must wait for that check says so, and the windows are drawn meanwhile; the user's clicks and
    // keys wait with the write.
    store::setWholeFileReadWaitHandler([](const std::function<bool()>& finished) {
        QProgressDialog progress(QStringLiteral("正在检查或备份数据库文件，完成后继续，请稍候……"), QString(), 0, 0,
                                 QApplication::activeWindow());
        progress.setObjectName(QStringLiteral("FileCheckWait"));
        progress.setWindowModality(Qt::ApplicationModal);
        progress.setMinimumDuration(300);
        while (!finished()) {
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
            QThread::msleep(20);
        }
    });
    auto* form = new MainWindow;
    const MainWindow::LoadResult result = form->load();
    if (result == MainWindow::LoadResult::Failed) {
        loadErrorText = form->loadError();
        delete form;
        return nullptr;
    }
    if (result == MainWindow::LoadResult::Shown)
        form->show();
    return form;
}

QString startupError() {
    return loadErrorText;
}

} // namespace rs::workspace
