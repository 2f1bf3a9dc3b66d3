#pragma once
// Text sizes from the platform's font. The sizes our views give in points were
// chosen against a 13-point system font: here they keep their proportion to
// the desktop's own font, so a larger desktop font makes every text larger.
#include <QFont>

namespace kestovar::ui {

inline constexpr double kDesignSystemPointSize = 13.0;

// The point size that stands, on this desktop, for `designPoints` of the design.
double platformPointSize(double designPoints);
// The application's font at that size.
QFont platformFont(double designPoints, bool bold = false);

// A length the design gives in pixels around text (a row's, a bar's height), grown in proportion when the
// desktop's font is larger than the usual 10 points, so the text in it neither clips nor sits in a box
// drawn for smaller text. Never shrunk below the design.
int platformLength(double designPixels);

}  // namespace kestovar::ui
