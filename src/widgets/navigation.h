#pragma once

#include <functional>

class QWidget;

namespace rs::nav {

// The program's windows replace each other; each is made anew when shown.
enum class Window { Main, Physicians, Hospitals, ClinicalDoctors, Users, ChangePassword, Login };

// factory makes, loads and shows the window (it answers nullptr when loading failed and was reported).
void registerWindow(Window window, std::function<QWidget*()> factory);
// Makes and shows the window and answers it (nullptr when it could not be made).
QWidget* show(Window window);
// The main window makes itself known when it is made: revealMain finds it by what it is, not by a name.
void setMainWindow(QWidget* window);
// Shows the main window that start-up loaded and kept hidden for the login (no new load).
QWidget* revealMain();
// Ends the program at once with status (the windows' own way out).
void endProgram(int status = 0);
// Tests: observe an end of the program instead of ending the process.
void setEndProgramHandler(std::function<void(int)> handler);

} // namespace rs::nav
