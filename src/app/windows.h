#pragma once

namespace rs::app {

// Tells the navigation how to make each window of the program.
void registerWindows();
// Chinese standard buttons (是/否/确定/取消) and the program's font.
void setUpApplication();

} // namespace rs::app
