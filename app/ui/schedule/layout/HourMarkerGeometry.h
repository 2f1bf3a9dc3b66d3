#pragma once
// Inside one hour line (a band across the whole view, centred on its time):
// the hairline from the hours column to the right edge, the label right-aligned
// in the hours column, and the present time's dot at the left of today's column.
#include <QRectF>
#include <QSizeF>

namespace kestovar::ui {

struct HourMarkerGeometry {
    static constexpr double lineStart = 55;  // the hours column's right edge
    static constexpr double labelWidth = 53;
    static constexpr double dotSize = 4;

    double lineY = 0;  // on the middle of a device pixel row
    QRectF line;       // from lineStart to the right edge
    QRectF label;
    QRectF dot;        // empty when there is no dot
};

// `dotPosition` not above 0 means no dot; `textHeight` is the label's line height.
HourMarkerGeometry hourMarkerGeometry(const QSizeF& size, double scale, double dotPosition, double textHeight);

}  // namespace kestovar::ui
