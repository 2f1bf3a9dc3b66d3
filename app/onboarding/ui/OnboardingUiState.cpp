/*
 * Turns a window state into its case name; the array must follow the enum's order, and a value
 * beyond it gives an empty view.
 */
#include "app/onboarding/ui/OnboardingUiState.h"

#include <array>

namespace kestovar::onboarding {

std::string_view onboardingUiStateName(OnboardingUiState state) {
    static constexpr std::array<std::string_view, 7> names = {
        "hidden", "welcome", "whatsNew", "waitUserInstallApproval", "ready", "done", "stopped"};
    const auto index = static_cast<std::size_t>(state);
    return index < names.size() ? names[index] : std::string_view{};
}

}  // namespace kestovar::onboarding
