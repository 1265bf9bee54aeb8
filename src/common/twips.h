#pragma once

#include <QRect>

class QWidget;

namespace rs {

// Positions and sizes are given in twips (1440 to the inch); the screen's logical DPI turns them into pixels.
int twipsToPixels(double twips);
double pixelsToTwips(int pixels);
QRect twipsRect(double left, double top, double width, double height);
void placeTwips(QWidget* widget, double left, double top, double width, double height);

} // namespace rs
