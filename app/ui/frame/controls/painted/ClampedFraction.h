#pragma once
// Where a value lies on a scale, as drawn by the usage bar and the pie.

namespace kestovar::ui {

// (value - min) / (max - min), held to [0, 1]. An empty or inverted scale
// (max <= min) gives 0: nothing is drawn as used. NaN gives 0 as well.
double clampedFraction(double value, double min, double max);

}  // namespace kestovar::ui
