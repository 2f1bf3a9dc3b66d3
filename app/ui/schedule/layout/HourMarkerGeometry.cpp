#include "app/ui/schedule/layout/HourMarkerGeometry.h"

#include <algorithm>
#include <cmath>

namespace kestovar::ui {

HourMarkerGeometry hourMarkerGeometry(const QSizeF& size, double scale, double dotPosition, double textHeight) {
    if (!(scale > 0)) scale = 1;
    HourMarkerGeometry g;
    // The row of device pixels at the middle of the band, and the middle of that row.
    const double middleRow = std::floor((size.height() / 2) * scale - 0.5);
    g.lineY = (std::max(middleRow, 0.0) + 0.5) / scale;
    g.line = QRectF(HourMarkerGeometry::lineStart, g.lineY, std::max(size.width() - HourMarkerGeometry::lineStart, 0.0), 0);
    g.label = QRectF(0, (size.height() - textHeight) / 2, HourMarkerGeometry::labelWidth, textHeight);
    if (dotPosition > 0)
        g.dot = QRectF(dotPosition, g.lineY - HourMarkerGeometry::dotSize / 2, HourMarkerGeometry::dotSize,
                       HourMarkerGeometry::dotSize);
    return g;
}

}  // namespace kestovar::ui
