/*
 * Gives each dead-end reason a text equal to its enumerator's name. The switch has no default, so
 * compilers can warn when a new reason lacks a case.
 */
#include "app/onboarding/machine/DeadEnd.h"

namespace kestovar::onboarding {

std::string_view deadEndReasonName(DeadEndReason reason) {
    switch (reason) {
        case DeadEndReason::filterRestartFailed: return "filterRestartFailed";
        case DeadEndReason::removalIncomplete: return "removalIncomplete";
        case DeadEndReason::filterStatusUnavailable: return "filterStatusUnavailable";
        case DeadEndReason::storeMigrationFailed: return "storeMigrationFailed";
        case DeadEndReason::resetCancelled: return "resetCancelled";
        case DeadEndReason::resetFailed: return "resetFailed";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace kestovar::onboarding
