#pragma once

#include <QRect>

class QWidget;

namespace rs {

// Positions and sizes are given in twips (1440 to the inch); the screen's logical DPI turns them into pixels.
int twipsToPixels(double twips);
double pixelsToTwips(int pixels);
QRect twipsRect(double left, double top, double width, double height);
void placeTwips(QWidget* widget, double left, double top, double width, double height);

// Where most windows place themselves when they load: left = screen width / 2 − (width + 1152.5) / 2,
// top = screen height / 2 − height / 2 (a little left of the centre), then moved inside the screen's free area.
void placeLeftOfCentre(QWidget* window);
// The window's centre on the screen's centre, inside the screen's free area.
void placeCentred(QWidget* window);
// Moves the window so that it lies inside the screen's free area (without panels); a window larger than that area
// keeps its top-left corner, and with it the title bar, inside.
void keepInsideScreen(QWidget* window);

} // namespace rs
