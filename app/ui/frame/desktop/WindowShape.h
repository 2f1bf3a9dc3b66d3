#pragma once
// The shapes of the rounded windows as regions, for a window mask. A mask is
// what keeps a rounded, translucent window rounded when no compositing manager
// blends it with the desktop: the corners are cut off instead of showing black.
#include <QRegion>
#include <QSize>

namespace kestovar::ui {

// A rectangle of `size` with corners of `radius`, row by row; exact to the pixel.
QRegion roundedRectRegion(QSize size, double radius);
// The largest circle centred in `size`.
QRegion circleRegion(QSize size);

}  // namespace kestovar::ui
