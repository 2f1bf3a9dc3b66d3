/*
 * Holds the rows that turn a window state, a machine state and an optional request into an action
 * and a next window state, and the lookups over them. Both lookups try keys from the most exact to
 * the more general and return the first row that equals one, along with how it matched. A
 * combination without a row gives nullopt.
 */
#include "app/onboarding/ui/OnboardingStateMap.h"

namespace kestovar::onboarding {

OnboardingStateMap OnboardingStateMap::standard() {
    using Ui = OnboardingUiState;
    using C = ControllerState;
    using A = StateMapAction;
    // Both names are the same nullopt and differ only for the reader: in a key, any leaves a state
    // open and none marks a change of the machine's state; as a row's last field, any keeps the
    // window's state.
    constexpr std::nullopt_t any = std::nullopt;
    constexpr std::nullopt_t none = std::nullopt;
    return OnboardingStateMap({
        {{any, C::idle, none}, A::dropWindow, Ui::hidden},
        {{any, C::waitingForSplashFinish, none}, A::welcomeOrSkipSplash, any},
        {{Ui::welcome, any, Ui::whatsNew}, A::pushWhatsNew, Ui::whatsNew},
        {{any, C::waitingForSplashFinish, Ui::ready}, A::finishSplash, any},
        {{Ui::hidden, C::ready, none}, A::sendUserGo, Ui::done},
        {{Ui::hidden, C::installationError, none}, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {{Ui::hidden, C::installationFailure, none}, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {{any, C::ready, none}, A::pushDone, Ui::ready},
        {{any, C::waitUserInstallApproval, none}, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {{any, C::filterActivationError, none}, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {{any, C::installationError, Ui::ready}, A::pushInstall, Ui::waitUserInstallApproval},
        {{any, C::installationFailure, Ui::ready}, A::pushInstall, Ui::waitUserInstallApproval},
        {{any, C::waitUserFilterActivationRequest, none}, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {{Ui::ready, C::done, none}, A::closeWindowForGood, Ui::stopped},
        {{Ui::done, C::done, none}, A::closeWindowForGood, Ui::stopped},
        // The user must approve the extension or restart the computer: without a
        // window (a silent upgrade) nothing would tell them, and nothing could quit.
        {{any, C::installAwaitingUserApproval, none}, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {{any, C::installRequiresReboot, none}, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
    });
}

// Compares whole keys, absent fields included. The keys in standard() are distinct, so the order
// of its rows has no effect. The pointer leads into entries_ and dangles after clear().
const StateMapEntry* OnboardingStateMap::find(const StateMapKey& key) const {
    for (const StateMapEntry& entry : entries_)
        if (entry.key == key) return &entry;
    return nullptr;
}

// From hidden, a change to ready hits the specific row and leads to sendUserGo; from welcome it
// falls through to the row for any window state and leads to pushDone.
std::optional<StateMapLookup> OnboardingStateMap::forControllerChange(OnboardingUiState uiState,
                                                                       ControllerState controllerState) const {
    if (const StateMapEntry* entry = find({uiState, controllerState, std::nullopt}))
        return StateMapLookup{entry, StateMapMatch::specific};
    if (const StateMapEntry* entry = find({std::nullopt, controllerState, std::nullopt}))
        return StateMapLookup{entry, StateMapMatch::genericControllerState};
    return std::nullopt;
}

std::optional<StateMapLookup> OnboardingStateMap::forRequest(OnboardingUiState uiState, ControllerState controllerState,
                                                             OnboardingUiState requested) const {
    if (const StateMapEntry* entry = find({uiState, controllerState, requested}))
        return StateMapLookup{entry, StateMapMatch::specific};
    // With the standard table, a request for whatsNew from welcome matches here whatever the
    // machine's state; a request for ready while the machine waits for the splash to finish
    // matches only the last lookup below.
    if (const StateMapEntry* entry = find({uiState, std::nullopt, requested}))
        return StateMapLookup{entry, StateMapMatch::genericUiState};
    if (const StateMapEntry* entry = find({std::nullopt, controllerState, requested}))
        return StateMapLookup{entry, StateMapMatch::genericControllerState};
    return std::nullopt;
}

}  // namespace kestovar::onboarding
