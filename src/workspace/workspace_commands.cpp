#include "workspace/workspace_commands.h"

#include "audit/case_history_window.h"
#include "audit/deleted_cases_window.h"
#include "help/help_window.h"
#include "search/search_window.h"
#include "stats/stats_window.h"
#include "widgets/message_box.h"
#include "workspace/dicom_commands.h"
#include "workspace/main_window.h"

#include <QDebug>
#include <QMenu>
#include <QShortcut>
#include <algorithm>

namespace rs::workspace {

void openCaseSearch(Form1& window) {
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

// The program's own commands of the main window's right-click menu, in menu order. The windows that are reached
// from nowhere else add theirs here (or through addWorkspaceCommand at start-up, where their room lies above this
// one): { "menu text", QKeySequence(Qt::CTRL | Qt::Key_F), onCaseRows, [](const CommandContext& c) { … } }.
//
// Shortcuts: Ctrl or Alt with a letter, or a function key. Never a key that means something else on the desktop or
// in the report fields: Ctrl+W and Ctrl+F4 close a window, Ctrl+Q and Alt+F4 quit, Ctrl+C, X, V, Z, Y and A edit
// the text; addWorkspaceCommand refuses these (isReservedShortcut) and any shortcut already taken.
//
// No button is repeated here: an entry would be a new text on the window, and 刷新 given from a menu while the case
// list is closed would put the next number in place of a recalled case's without the user seeing why.
std::vector<WorkspaceCommand> programCommands() {
    std::vector<WorkspaceCommand> own{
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
         [](const CommandContext& c) { stats::showStatsWindow(c.window); }},
        // The guide for the users of the workstation, followed by this table as it is at the moment.
        {QStringLiteral("使用说明"), QKeySequence(Qt::Key_F1), false,
         [](const CommandContext&) { help::showHelp(commandTableMarkdown()); }},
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

void addCommandShortcuts(Form1& window) {
    for (const WorkspaceCommand& command : commands()) {
        if (command.shortcut.isEmpty())
            continue;
        auto* shortcut = new QShortcut(command.shortcut, &window);
        QObject::connect(shortcut, &QShortcut::activated, &window, [action = command.action, &window] {
            action({window, 0});
        });
    }
}

QMenu* newCommandMenu(Form1& window, qint64 caseId) {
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
        QObject::connect(entry, &QAction::triggered, &window, [action = command->action, &window, caseId] {
            action({window, caseId});
        });
    }
    return menu;
}

} // namespace rs::workspace
