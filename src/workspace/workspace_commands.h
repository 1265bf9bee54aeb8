#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>
#include <vector>

class QMenu;

namespace rs::workspace {

class MainWindow;

// Where a command was given.
struct CommandContext {
    MainWindow& window;
    // The case of the case-list row whose menu was opened; 0 on the rest of the window and for a shortcut.
    qint64 caseId = 0;
};

// A command of the main window: an entry of its right-click menu and, where it has one, a keyboard shortcut.
struct WorkspaceCommand {
    QString text;            // the menu entry
    QKeySequence shortcut;   // empty: the menu only
    bool onCaseRows = false; // offered on the case-list rows' menu too, with the row's case
    std::function<void(const CommandContext&)> action;
};

// The main window's commands in menu order: the program's own (workspace_commands.cpp) and those added since.
const std::vector<WorkspaceCommand>& workspaceCommands();

// Adds a command at the end of the menu, or replaces the one with the same text, so that adding it again at each
// start does no harm. A window made before the command was added lacks its shortcut: add commands at start-up.
// Refuses (false, with the reason on the log) a command without text or action, a shortcut another command has,
// and a shortcut that isReservedShortcut().
bool addWorkspaceCommand(WorkspaceCommand command);
void removeWorkspaceCommand(const QString& text);

// Keys that mean something else where the program runs: closing or quitting a window, the report fields' editing
// keys, and keys without Ctrl or Alt (other than F1 to F35), which type into the fields.
bool isReservedShortcut(const QKeySequence& shortcut);

// Opens the case search window (病例检索) of the main window, or brings it to the front.
void openCaseSearch(MainWindow& window);

// For the main window: its shortcuts, and the right-click menu for `caseId` (0 off the case-list rows; nullptr
// when there is nothing to show).
void addCommandShortcuts(MainWindow& window);
QMenu* newCommandMenu(MainWindow& window, qint64 caseId);

} // namespace rs::workspace
