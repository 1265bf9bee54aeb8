#include "workspace/workspace_commands.h"

#include "audit/case_history_window.h"
#include "audit/deleted_cases_window.h"
#include "help/help_window.h"
#include "search/search_window.h"
#include "stats/stats_window.h"
#include "widgets/message_box.h"
#include "workspace/dicom_commands.h"
#include "workspace/main_window.h"
#include "workspace/main_window_names.h"

#include "widgets/twips.h"

#include <QDebug>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <algorithm>

namespace rs::workspace {

void openCaseSearch(MainWindow& window) {
    // One search window per main window: its fields and results stay while it is closed and opened again.
    auto* search = window.findChild<search::CaseSearchWindow*>(QStringLiteral("CaseSearchWindow"));
    if (!search) {
        search = new search::CaseSearchWindow(&window);
        QObject::connect(search, &search::CaseSearchWindow::caseChosen, &window,
                         [&window](qint64 id) { window.recallCase(id); });
    }
    search->show();
    search->raise();
    search->activateWindow();
}

namespace {

QString commandTableMarkdown();

// A button of the main window, pressed as a click would (nothing happens while it is disabled, but the user is told
// which lock holds it).
void pressButton(MainWindow& window, const char* name) {
    auto* button = window.findChild<QPushButton*>(QLatin1String(name));
    if (!button)
        return;
    if (!button->isEnabled()) {
        MessageBox::information(&window,
                                QStringLiteral("“%1”按钮已锁定，请先点选它右边的小方框。").arg(button->text()));
        return;
    }
    button->click();
}

// The windows of the main window standing open now (search, history, statistics …; not its menus or messages).
QList<QWidget*> openWindows(MainWindow& window) {
    QList<QWidget*> open;
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->windowType() == Qt::Window && child->isVisible())
            open << child;
    return open;
}

// The right edge of the patient's fields in the main window (twips): the line between them and the report texts.
constexpr double NameFieldsRight = 2520;

// A window a command opened stands beside the main window: to its right, else to its left, else over its right-hand
// part (narrowed where it must be), never over the patient's fields; its top at the main window's top.
void placeBesideWorkspace(const MainWindow& main, QWidget& opened) {
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect inner = main.geometry();
    const QRect outer = main.frameGeometry();
    // The frame the window has (as the main window's until the window manager has framed it).
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const auto framed = [&] { return opened.size().grownBy(frame); };
    constexpr int Gap = 8;
    int x = 0;
    if (outer.right() + Gap + framed().width() <= area.right()) {
        x = outer.right() + 1 + Gap;
    } else if (outer.left() - Gap - framed().width() >= area.left()) {
        x = outer.left() - Gap - framed().width();
    } else {
        const int keepClear = inner.left() + twipsToPixels(NameFieldsRight);
        const int room = area.right() + 1 - keepClear;
        if (framed().width() > room)
            opened.resize(std::max(room - frame.left() - frame.right(), opened.minimumSizeHint().width()),
                          opened.height());
        x = std::max(keepClear, area.right() + 1 - framed().width());
    }
    if (framed().height() > area.height())
        opened.resize(opened.width(),
                      std::max(area.height() - frame.top() - frame.bottom(), opened.minimumSizeHint().height()));
    const int y = std::clamp(outer.top(), area.top(), std::max(area.top(), area.bottom() + 1 - framed().height()));
    opened.move(x, y);
}

// Runs a command; a window it opened is placed beside the main window.
void runCommand(MainWindow& window, const std::function<void(const CommandContext&)>& action, qint64 caseId) {
    const QList<QWidget*> before = openWindows(window);
    QPointer<MainWindow> alive(&window);
    action({window, caseId});
    if (!alive || !window.isVisible())
        return;
    for (QWidget* opened : openWindows(window))
        if (!before.contains(opened))
            placeBesideWorkspace(window, *opened);
}

// The program's own commands of the main window's right-click menu, in menu order. The windows that are reached
// from nowhere else add theirs here (or through addWorkspaceCommand at start-up, where their room lies above this
// one): { "menu text", QKeySequence(Qt::CTRL | Qt::Key_F), onCaseRows, [](const CommandContext& c) { … } }.
//
// Shortcuts: Ctrl or Alt with a letter, or a function key. Never a key that means something else on the desktop or
// in the report fields: Ctrl+W and Ctrl+F4 close a window, Ctrl+Q and Alt+F4 quit, Ctrl+C, X, V, Z, Y and A edit
// the text; addWorkspaceCommand refuses these (isReservedShortcut) and any shortcut already taken.
//
// Of the buttons only storing and printing are here, for their shortcuts: the command presses the button, so the
// same road runs as for a click (its lock included). No other button is repeated: 刷新 given from a menu while the
// case list is closed would put the next number in place of a recalled case's without the user seeing why.
std::vector<WorkspaceCommand> programCommands() {
    std::vector<WorkspaceCommand> own{
        {QStringLiteral("存储病例"), QKeySequence(Qt::CTRL | Qt::Key_S), false,
         [](const CommandContext& c) { pressButton(c.window, names::main_window::StoreCaseButton); }},
        {QStringLiteral("B5打印"), QKeySequence(Qt::CTRL | Qt::Key_P), false,
         [](const CommandContext& c) { pressButton(c.window, names::main_window::PrintB5Button); }},
        {QStringLiteral("A4打印"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), false,
         [](const CommandContext& c) { pressButton(c.window, names::main_window::PrintA4Button); }},
        // On a case-list row: that row's case; elsewhere: the stored case on screen.
        {QStringLiteral("病例历史"), QKeySequence(Qt::CTRL | Qt::Key_H), true,
         [](const CommandContext& c) {
             const qint64 id = c.caseId != 0 ? c.caseId : c.window.caseOnScreen();
             if (id == 0) {
                 MessageBox::information(&c.window, QStringLiteral("屏幕上没有已存储的病例。"));
                 return;
             }
             audit::showCaseHistory(&c.window, id);
         }},
        {QStringLiteral("已删除病例"), QKeySequence(Qt::CTRL | Qt::Key_D), false,
         [](const CommandContext& c) { audit::showDeletedCases(c.window); }},
        {QStringLiteral("病例检索"), QKeySequence(Qt::CTRL | Qt::Key_F), false,
         [](const CommandContext& c) { openCaseSearch(c.window); }},
        {QStringLiteral("工作量统计"), QKeySequence(Qt::CTRL | Qt::Key_T), false,
         [](const CommandContext& c) {
             stats::showStatsWindow(c.window, [&window = c.window](qint64 id) { window.recallCase(id); });
         }},
        // The guide for the users of the workstation, followed by this table as it is at the moment.
        {QStringLiteral("使用说明"), QKeySequence(Qt::Key_F1), false,
         [](const CommandContext& c) {
             // A window of its own (it stays while the main window goes), placed as the main window's are.
             placeBesideWorkspace(c.window, *help::showHelp(commandTableMarkdown()));
         }},
    };
    for (WorkspaceCommand& command : dicomCommands()) // 检查登记 (Ctrl+L), 发送报告到 PACS: with [dicom] only
        own.push_back(std::move(command));
    return own;
}

bool refuse(const QString& text, const char* reason) {
    qWarning().noquote() << "Command" << text << "not added:" << reason;
    return false;
}

bool add(std::vector<WorkspaceCommand>& all, WorkspaceCommand command) {
    if (command.text.trimmed().isEmpty())
        return refuse(command.text, "no text");
    if (!command.action)
        return refuse(command.text, "no action");
    if (isReservedShortcut(command.shortcut))
        return refuse(command.text, "the shortcut means something else on the desktop or in the fields");
    const bool taken = !command.shortcut.isEmpty() && std::any_of(all.begin(), all.end(), [&](const auto& c) {
        return c.text != command.text && c.shortcut == command.shortcut;
    });
    if (taken)
        return refuse(command.text, "another command has the shortcut");
    const auto same = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.text == command.text; });
    if (same != all.end())
        *same = std::move(command);
    else
        all.push_back(std::move(command));
    return true;
}

std::vector<WorkspaceCommand>& commands() {
    // The program's own commands meet the same checks as the ones added later.
    static std::vector<WorkspaceCommand> all = [] {
        std::vector<WorkspaceCommand> own;
        for (WorkspaceCommand& command : programCommands())
            add(own, std::move(command));
        return own;
    }();
    return all;
}

QString menuText(const WorkspaceCommand& command) {
    // A tab puts the shortcut in the menu's column for shortcuts.
    if (command.shortcut.isEmpty())
        return command.text;
    return command.text + u'\t' + command.shortcut.toString(QKeySequence::NativeText);
}

// The commands as the guide's last section: read from the table when the guide is opened, so that the list of
// shortcuts in it is always the program's own.
QString commandTableMarkdown() {
    QString table = QStringLiteral("## 主窗口的命令和快捷键\n\n"
                                   "在主窗口的空白处（或病例列表的姓名上）点右键，会弹出这些命令；"
                                   "有快捷键的命令也可以直接按键。这张表由程序在打开使用说明时生成，"
                                   "与本机程序实际的命令一致。\n\n"
                                   "| 命令 | 快捷键 | 在病例列表的姓名上 |\n|---|---|---|\n");
    for (const WorkspaceCommand& command : commands()) {
        QString text = command.text;
        text.replace(u'|', QStringLiteral("\\|"));
        table += QStringLiteral("| %1 | %2 | %3 |\n")
                     .arg(text,
                          command.shortcut.isEmpty() ? QStringLiteral("（只在右键菜单）")
                                                     : command.shortcut.toString(QKeySequence::NativeText),
                          command.onCaseRows ? QStringLiteral("对该病例") : QString());
    }
    return table;
}

} // namespace

const std::vector<WorkspaceCommand>& workspaceCommands() {
    return commands();
}

bool isReservedShortcut(const QKeySequence& shortcut) {
    if (shortcut.isEmpty())
        return false;
    const QKeyCombination first = shortcut[0];
    const bool functionKey = first.key() >= Qt::Key_F1 && first.key() <= Qt::Key_F35;
    if (!functionKey && !(first.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return true;
    const QKeySequence fixed[] = {
        QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4), QKeySequence(Qt::CTRL | Qt::Key_Q),
        QKeySequence(Qt::ALT | Qt::Key_F4), QKeySequence(Qt::CTRL | Qt::Key_C),  QKeySequence(Qt::CTRL | Qt::Key_X),
        QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::CTRL | Qt::Key_Z),  QKeySequence(Qt::CTRL | Qt::Key_Y),
        QKeySequence(Qt::CTRL | Qt::Key_A),
    };
    if (std::find(std::begin(fixed), std::end(fixed), shortcut) != std::end(fixed))
        return true;
    // The platform's own keys for the same (e.g. Ctrl+Shift+Z for redo).
    for (QKeySequence::StandardKey key :
         {QKeySequence::Close, QKeySequence::Quit, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
          QKeySequence::Undo, QKeySequence::Redo, QKeySequence::SelectAll}) {
        if (QKeySequence::keyBindings(key).contains(shortcut))
            return true;
    }
    return false;
}

bool addWorkspaceCommand(WorkspaceCommand command) {
    return add(commands(), std::move(command));
}

void removeWorkspaceCommand(const QString& text) {
    std::vector<WorkspaceCommand>& all = commands();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& c) { return c.text == text; }), all.end());
}

void addCommandShortcuts(MainWindow& window) {
    for (const WorkspaceCommand& command : commands()) {
        if (command.shortcut.isEmpty())
            continue;
        auto* shortcut = new QShortcut(command.shortcut, &window);
        QObject::connect(shortcut, &QShortcut::activated, &window,
                         [action = command.action, &window] { runCommand(window, action, 0); });
    }
}

QMenu* newCommandMenu(MainWindow& window, qint64 caseId) {
    // On a row that shows a case: the commands for a case, acting on that one. Elsewhere, and on a row when no
    // command is for a case: every command, with no case.
    std::vector<const WorkspaceCommand*> shown;
    if (caseId != 0) {
        for (const WorkspaceCommand& command : commands())
            if (command.onCaseRows)
                shown.push_back(&command);
    }
    if (shown.empty()) {
        caseId = 0;
        for (const WorkspaceCommand& command : commands())
            shown.push_back(&command);
    }
    if (shown.empty())
        return nullptr;
    auto* menu = new QMenu(&window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(window.font());
    for (const WorkspaceCommand* command : shown) {
        QAction* entry = menu->addAction(menuText(*command));
        QObject::connect(entry, &QAction::triggered, &window,
                         [action = command->action, &window, caseId] { runCommand(window, action, caseId); });
    }
    return menu;
}

} // namespace rs::workspace
