#include "app/ui/usage/rows/RowTransitions.h"

#include <algorithm>
#include <cmath>

namespace kestovar::ui {
namespace {

// m x'' + c x' + k (x - 1) = 0 from x = 0 at rest: with m 0.15, k 1.5, c 0.3 the decay rate c / 2m is 1
// and the damped frequency sqrt(k/m - (c/2m)^2) is 3, so x = 1 - e^-t (cos 3t + sin(3t) / 3).
constexpr double kSpringSpeed = 5.0;
constexpr double kDecay = 1.0;
constexpr double kFrequency = 3.0;

}  // namespace

double chevronSpring(double seconds) {
    if (seconds <= 0) return 0.0;
    const double t = seconds * kSpringSpeed;
    return 1.0 - std::exp(-kDecay * t) * (std::cos(kFrequency * t) + kDecay / kFrequency * std::sin(kFrequency * t));
}

double chevronSpringEasing(double progress) {
    if (progress >= 1.0) return 1.0;
    return chevronSpring(progress * kChevronSpringSeconds);
}

SlotFrame checkBoxInsertion(double shown) {
    const double p = std::clamp(shown, 0.0, 1.0);
    return {1.0 - p, p, p};
}

SlotFrame checkBoxRemoval(double shown) {
    const double p = std::clamp(shown, 0.0, 1.0);
    return {0.0, p, p};
}

ChevronFrame chevronInsertion(double spring) {
    return {0.25 + 0.75 * std::max(spring, 0.0), std::clamp(spring, 0.0, 1.0)};
}

ChevronFrame chevronRemoval(double shown) { return {1.0, std::clamp(shown, 0.0, 1.0)}; }

}  // namespace kestovar::ui
