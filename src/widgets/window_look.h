#pragma once

#include <QFont>
#include <QVector>

class QLabel;
class QWidget;

namespace rs {

// The face every window writes in, at a point size.
QFont windowFont(double pointSize);

// The banner picture (Image3) at the top left of the list windows. Positions are twips on the parent.
QLabel* makeBanner(QWidget* parent, double left, double top, double width, double height);

// Esc closes the window (the windows reached from the main window's commands), wherever its focus is; an open
// list of a box takes the Esc first.
void closeOnEscape(QWidget* window);

// The tops of the ten rows of the list windows, in twips.
const QVector<double>& tenRowTops();

// The directory, user and password windows go back to the main window when they close: by their 退出 button, or
// by the window's own close button, which leaves as 退出 does.
class ReturnToMain {
public:
    // 退出: closes the window and shows the main window.
    void leave(QWidget* window);
    // From the window's closeEvent: shows the main window once the close is done, unless leave() did.
    void closed();

private:
    bool m_leaving = false;
};

} // namespace rs
