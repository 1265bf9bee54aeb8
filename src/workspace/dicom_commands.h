#pragma once

#include "workspace/workspace_commands.h"

#include <vector>

namespace rs::dicom {
struct WorklistEntry;
}

namespace rs::workspace {

// The main window's DICOM commands: 检查登记 (Ctrl+L) when a worklist server is set up, and the sending of a case's
// report to the PACS when a PACS is. None without the [dicom] settings.
std::vector<WorkspaceCommand> dicomCommands();

// Empties the report as 清空 does (after asking when it holds unstored changes) and fills it from the entry.
// Answers false when the user kept the report.
bool fillFromWorklist(Form1& window, const dicom::WorklistEntry& entry);

} // namespace rs::workspace
