#pragma once
// The onboarding window's own state: which page it shows, or that it is gone.
// Logged by case name.
#include <string_view>

namespace kestovar::onboarding {

enum class OnboardingUiState {
    hidden,                   // no page shown (initial)
    welcome,                  // the window is open on the welcome page
    whatsNew,                 // the what's new page was pushed
    waitUserInstallApproval,  // the install page was pushed
    ready,                    // the machine is ready; with a visible window the done page was pushed
    done,                     // finished without a visible window
    stopped,                  // the window closed for good, the state map emptied
};

std::string_view onboardingUiStateName(OnboardingUiState state);

}  // namespace kestovar::onboarding
