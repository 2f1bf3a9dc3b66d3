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

}  // namespace kestovar::ui
