/*
 * Widening to double is exact; the way back rounds each field to the nearest integer.
 */
#pragma once
// Between the popover's plain rectangles and Qt's.
#include <QRect>
#include <cmath>

#include "app/ui/frame/popover/PopoverGeometry.h"

namespace kestovar::ui {

inline Rect toRect(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }
// Position and size round separately: x 0.5 with width 0.5 becomes 1 and 1.
inline QRect toQRect(const Rect& r) {
    return QRect(int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)), int(std::lround(r.height)));
}
inline QPoint toQPoint(const Point& p) { return QPoint(int(std::lround(p.x)), int(std::lround(p.y))); }

}  // namespace kestovar::ui
