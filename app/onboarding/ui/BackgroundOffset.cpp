/*
 * Turns the page stack's depth into a clamped slide: depth 1 gives 0, depth 3 gives -200, and
 * depth 6 or more stays at -500.
 */
#include "app/onboarding/ui/BackgroundOffset.h"

#include <algorithm>

namespace kestovar::onboarding {

double onboardingBackgroundOffset(OnboardingUiState uiState, std::int64_t stackDepth) {
    if (uiState == OnboardingUiState::ready) return kOnboardingBackgroundEnd;
    const double offset = static_cast<double>(stackDepth - 1) * kOnboardingBackgroundStep;
    return std::clamp(offset, kOnboardingBackgroundEnd, 0.0);
}

}  // namespace kestovar::onboarding
