/*
 * Scales the design's text sizes and lengths to the application's font, which is read anew on each
 * call.
 */
#include "app/ui/frame/base/PlatformFont.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace kestovar::ui {

double platformPointSize(double designPoints) {
    const double base = QGuiApplication::font().pointSizeF();
    // A font set in pixels reports a point size of -1, and 10 then stands in. With a 10-point
    // font, 13 design points give 10 and 26 give 20.
    return (base > 0 ? base : 10.0) * designPoints / kDesignSystemPointSize;
}

QFont platformFont(double designPoints, bool bold) {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(platformPointSize(designPoints));
    if (bold) font.setBold(true);
    return font;
}

int platformLength(double designPixels) {
    // The design's 13-point text is the desktop's usual 10 points (13 pixels at 96 dots per inch).
    const QFont font = QGuiApplication::font();
    double scale = 1.0;
    if (font.pointSizeF() > 0) scale = font.pointSizeF() / 10.0;
    else if (font.pixelSize() > 0) scale = font.pixelSize() / 13.0;
    // With a 12-point font a length of 24 becomes 28.8, rounded to 29. With an 8-point font the
    // scale of 0.8 is raised to 1 and it stays 24.
    return static_cast<int>(std::lround(designPixels * std::max(1.0, scale)));
}

}  // namespace kestovar::ui
