#include "app/ui/frame/desktop/WindowShape.h"

#include <QRect>
#include <algorithm>
#include <cmath>

namespace kestovar::ui {
namespace {

// How far row `y` of a corner of `radius` stays inside from the side: a pixel
// belongs to the shape when its centre lies inside the arc.
int cornerInset(int y, double radius) {
    const double dy = radius - (y + 0.5);
    if (dy <= 0) return 0;
    const double dx = std::sqrt(std::max(0.0, radius * radius - dy * dy));
    return static_cast<int>(std::ceil(radius - dx - 0.5));
}

}  // namespace

QRegion roundedRectRegion(QSize size, double radius) {
    if (size.isEmpty()) return {};
    const double r = std::clamp(radius, 0.0, std::min(size.width(), size.height()) / 2.0);
    const int rows = static_cast<int>(std::ceil(r));
    QRegion region(QRect(0, rows, size.width(), size.height() - 2 * rows));
    for (int y = 0; y < rows; ++y) {
        const int inset = cornerInset(y, r);
        const int width = size.width() - 2 * inset;
        if (width <= 0) continue;
        region += QRect(inset, y, width, 1);
        region += QRect(inset, size.height() - 1 - y, width, 1);
    }
    return region;
}

QRegion circleRegion(QSize size) {
    const int side = std::min(size.width(), size.height());
    if (side <= 0) return {};
    const QRegion square = roundedRectRegion(QSize(side, side), side / 2.0);
    return square.translated((size.width() - side) / 2, (size.height() - side) / 2);
}

}  // namespace kestovar::ui
