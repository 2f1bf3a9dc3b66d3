/*
 * Translates onboarding states to their text names and back, and lists the states in order. One
 * constexpr table feeds all three lookups, so a state and its name are written down together only
 * once. A compile-time check ties each row's position to the enumerator's value, which lets the
 * state-to-name direction index the table directly, while the reverse direction searches it.
 */
#include "app/onboarding/machine/OnboardingState.h"

namespace kestovar::onboarding {

namespace {

using enum OnboardingState;

struct NamedState {
    OnboardingState state;
    std::string_view name;
};

// Rows must keep the enum's order: postInstallCheck has the value 14 and so sits at index 14.
constexpr std::array<NamedState, kOnboardingStateCount> kNames{{
    {idle, "idle"},
    {waitingForSplashFinish, "waitingForSplashFinish"},
    {preFlightCheck, "preFlightCheck"},
    {checkExtensionVersion, "checkExtensionVersion"},
    {waitUserInstallApproval, "waitUserInstallApproval"},
    {installExtension, "installExtension"},
    {installRequestSent, "installRequestSent"},
    {installationError, "installationError"},
    {installationFailure, "installationFailure"},
    {installRequiresReboot, "installRequiresReboot"},
    {installAwaitingUserApproval, "installAwaitingUserApproval"},
    {removeExtension, "removeExtension"},
    {uninstallExtension, "uninstallExtension"},
    {checkFilterActivation, "checkFilterActivation"},
    {postInstallCheck, "postInstallCheck"},
    {waitUserFilterActivationRequest, "waitUserFilterActivationRequest"},
    {requestActivateFilter, "requestActivateFilter"},
    {filterActivationError, "filterActivationError"},
    {filterWait, "filterWait"},
    {filterLaunchWait, "filterLaunchWait"},
    {filterReady, "filterReady"},
    {resetDatabase, "resetDatabase"},
    {migrateDatabase, "migrateDatabase"},
    {ready, "ready"},
    {done, "done"},
    {quit, "quit"},
}};

constexpr bool namesFollowDeclarationOrder() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (static_cast<std::size_t>(kNames[i].state) != i) return false;
    }
    return true;
}
// Catches swapped and missing rows. With the count raised to 27 but no row added, the last entry
// is zero-filled to idle, and 0 differs from 26.
static_assert(namesFollowDeclarationOrder());

}  // namespace

const std::array<OnboardingState, kOnboardingStateCount>& allOnboardingStates() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const auto states = [] {
        std::array<OnboardingState, kOnboardingStateCount> all{};
        for (std::size_t i = 0; i < kNames.size(); ++i) all[i] = kNames[i].state;
        return all;
    }();
    return states;
}

std::string_view onboardingStateName(OnboardingState state) {
    const auto index = static_cast<std::size_t>(state);
    // A value cast from outside the enum's range gives "unknown" instead of reading past the
    // table.
    return index < kNames.size() ? kNames[index].name : std::string_view("unknown");
}

std::optional<OnboardingState> onboardingStateFromName(std::string_view name) {
    for (const auto& entry : kNames) {
        if (entry.name == name) return entry.state;
    }
    return std::nullopt;
}

}  // namespace kestovar::onboarding
