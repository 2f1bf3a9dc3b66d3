/*
 * Maps a value linearly onto the range 0 to 1.
 */
#include "app/ui/frame/controls/painted/ClampedFraction.h"

#include <algorithm>

namespace kestovar::ui {

double clampedFraction(double value, double min, double max) {
    if (!(max > min)) return 0.0;
    const double fraction = (value - min) / (max - min);
    // Negated so that NaN, which fails every comparison, also gives 0.
    if (!(fraction > 0.0)) return 0.0;
    return std::min(fraction, 1.0);
}

}  // namespace kestovar::ui
