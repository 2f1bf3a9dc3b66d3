#pragma once
// An error the onboarding publishes: where it came from, its code and the
// text shown to the user.
#include <string>

namespace kestovar::onboarding {

struct OnboardingError {
    std::string domain;
    int code = 0;
    std::string description;
    // The filter serves another user of this computer: nothing offered may remove it.
    bool servesAnotherUser = false;

    bool operator==(const OnboardingError&) const = default;
};

}  // namespace kestovar::onboarding
