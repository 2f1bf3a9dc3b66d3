#pragma once
// The onboarding machine's states and start-up actions. A state's text form is
// its case name: guards compare states, log lines show the names.
#include <array>
#include <optional>
#include <string_view>

namespace kestovar::onboarding {

enum class OnboardingState {
    idle,
    waitingForSplashFinish,
    preFlightCheck,
    checkExtensionVersion,
    waitUserInstallApproval,
    installExtension,
    installRequestSent,
    installationError,
    installationFailure,
    installRequiresReboot,
    installAwaitingUserApproval,
    removeExtension,
    uninstallExtension,
    checkFilterActivation,
    postInstallCheck,
    waitUserFilterActivationRequest,
    requestActivateFilter,
    filterActivationError,
    filterWait,
    filterLaunchWait,
    filterReady,
    resetDatabase,
    migrateDatabase,
    ready,
    done,
    quit,
};

inline constexpr std::size_t kOnboardingStateCount = 26;

// Every state, in declaration order.
const std::array<OnboardingState, kOnboardingStateCount>& allOnboardingStates();
std::string_view onboardingStateName(OnboardingState state);
// Exactly the case names; nothing for any other text.
std::optional<OnboardingState> onboardingStateFromName(std::string_view name);

// What the user asked for at launch with the modifier keys.
enum class StartupAction { none, resetDatabase, uninstallExtension };

}  // namespace kestovar::onboarding
