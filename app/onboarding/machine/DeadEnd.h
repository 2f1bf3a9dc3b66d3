#pragma once
// A point where the machine has nothing left to wait for. The onboarding
// window shows it with its actions instead of leaving the user with nothing.
#include <optional>
#include <string>
#include <vector>

#include "app/onboarding/machine/OnboardingError.h"
#include "app/onboarding/machine/OnboardingState.h"

namespace kestovar::onboarding {

enum class DeadEndAction { retry, quit };

enum class DeadEndReason {
    filterRestartFailed,      // re-enabling the filter failed outside the filter's own errors
    removalIncomplete,        // the extension's removal ended without it being removed (e.g. needs a reboot)
    filterStatusUnavailable,  // the filter's status could not be read
    storeMigrationFailed,     // the store could not be migrated, yet it is not corrupt
    resetCancelled,           // the user declined the data reset asked for at launch
    resetFailed,              // the store to reset could not be moved aside
};

struct DeadEnd {
    OnboardingState state = OnboardingState::idle;  // where the machine stopped
    DeadEndReason reason = DeadEndReason::filterStatusUnavailable;
    std::optional<OnboardingError> error;
    std::vector<DeadEndAction> actions{DeadEndAction::retry, DeadEndAction::quit};

    bool operator==(const DeadEnd&) const = default;
};

std::string_view deadEndReasonName(DeadEndReason reason);

}  // namespace kestovar::onboarding
