#pragma once

#include "workspace/workspace_commands.h"

#include <vector>

class QWidget;

namespace rs::dicom {
struct WorklistEntry;
}

namespace rs::workspace {

// The main window's DICOM commands: 检查登记 (Ctrl+L) when a worklist server is set up, and the sending of a case's
// report to the PACS when a PACS is. None without the [dicom] settings.
std::vector<WorkspaceCommand> dicomCommands();

// Tells the user, over the main window, what is wrong with the [dicom] settings (with a mistake no DICOM command is
// offered). The main window calls it once, when it is first shown.
void sayDicomSettingsProblems(QWidget* window);

// Empties the report as 清空 does (after asking when it holds unstored changes) and fills it from the entry.
// Answers false when the user kept the report.
bool fillFromWorklist(MainWindow& window, const dicom::WorklistEntry& entry);

} // namespace rs::workspace
