#pragma once
// Diagonal bands for periods that force the filter off: `width`-point bands of
// the first colour and the second, alternating, at `angleDegrees` from the
// horizontal. A gradient that repeats, so it scales without a bitmap.
#include <QBrush>
#include <QColor>

namespace kestovar::ui {

QBrush hatchBrush(const QColor& band, const QColor& gap, double width = 3.0, double angleDegrees = 45.0);

}  // namespace kestovar::ui
