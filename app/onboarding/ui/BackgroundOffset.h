#pragma once
// Where the onboarding window's background picture sits: it slides left as
// pages are pushed, and all the way once the machine is ready.
#include <cstdint>

#include "app/onboarding/ui/OnboardingUiState.h"

namespace kestovar::onboarding {

inline constexpr double kOnboardingBackgroundStep = -100.0;
inline constexpr double kOnboardingBackgroundEnd = -500.0;
inline constexpr double kOnboardingBackgroundVerticalOffset = 105.0;

// Horizontal offset in points, from 0 (welcome and first pushed page) to -500.
double onboardingBackgroundOffset(OnboardingUiState uiState, std::int64_t stackDepth);

}  // namespace kestovar::onboarding
