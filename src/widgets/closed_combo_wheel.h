#pragma once

class QCoreApplication;

namespace rs {

// A closed list box leaves the mouse wheel to the window beneath it, in every window of the program: a turn of the
// wheel over the closed 影像名称 box would otherwise choose another template and replace the findings and the
// diagnosis, and one over 性别 or 年龄 would change them, all without a click. The event goes on to the box's
// parent, as if the box were not there. An open list still scrolls with the wheel, and the arrow keys still step
// through the entries of a box that has the focus. Installed once on the application.
void keepWheelOffClosedComboBoxes(QCoreApplication& application);

} // namespace rs
