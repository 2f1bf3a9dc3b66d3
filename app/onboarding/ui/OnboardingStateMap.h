#pragma once
// The one table that decides, from the window's state, the machine's state and
// what a page asked for, what the onboarding window does next. An absent field
// of a key is not a wildcard in the table itself: "any" is found by a second
// lookup with that field absent, in a fixed order (specific before generic).
#include <optional>
#include <vector>

#include "app/onboarding/ui/ControllerState.h"
#include "app/onboarding/ui/OnboardingUiState.h"

namespace kestovar::onboarding {

struct StateMapKey {
    std::optional<OnboardingUiState> previousUiState;  // absent: any window state
    std::optional<ControllerState> controllerState;    // absent: any machine state
    std::optional<OnboardingUiState> requestedUiState; // absent: a change of the machine's state
    friend bool operator==(const StateMapKey&, const StateMapKey&) = default;
};

enum class StateMapAction {
    dropWindow,              // close the window, keep the navigation stack
    welcomeOrSkipSplash,     // open on the welcome page, or let the machine go on without a window
    pushWhatsNew,
    finishSplash,            // tell the machine the welcome is over
    sendUserGo,              // finish without a window
    showWindowAndPushInstall,
    pushInstall,             // push the install page (once) without showing the window again
    pushDone,                // the done page, when the window is visible
    closeWindowForGood,
};

struct StateMapEntry {
    StateMapKey key;
    StateMapAction action;
    // Absent: keep the window's state ("HOLD"). welcomeOrSkipSplash decides its own.
    std::optional<OnboardingUiState> next;
};

// How an entry was found, for the log lines.
enum class StateMapMatch { specific, genericUiState, genericControllerState };

struct StateMapLookup {
    const StateMapEntry* entry;
    StateMapMatch match;
};

class OnboardingStateMap {
public:
    // The window's table.
    static OnboardingStateMap standard();
    explicit OnboardingStateMap(std::vector<StateMapEntry> entries) : entries_(std::move(entries)) {}

    const std::vector<StateMapEntry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    // Ends every lookup: the window is gone for good.
    void clear() { entries_.clear(); }

    const StateMapEntry* find(const StateMapKey& key) const;
    // A change of the machine's state: (window, machine), then (any, machine).
    std::optional<StateMapLookup> forControllerChange(OnboardingUiState uiState, ControllerState controllerState) const;
    // A page's request: (window, machine, requested), (window, any, requested), (any, machine, requested).
    std::optional<StateMapLookup> forRequest(OnboardingUiState uiState, ControllerState controllerState,
                                             OnboardingUiState requested) const;

private:
    std::vector<StateMapEntry> entries_;
};

}  // namespace kestovar::onboarding
