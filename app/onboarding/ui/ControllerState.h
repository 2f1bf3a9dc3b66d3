#pragma once
// The onboarding machine as the window's model and pages see it.
#include "app/onboarding/machine/OnboardingController.h"

namespace kestovar::onboarding {

using ControllerState = OnboardingState;

}  // namespace kestovar::onboarding
