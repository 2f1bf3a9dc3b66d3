#pragma once
// A one-shot request from the user interface, scripting or intents to the
// activation controller. Every field is optional and an absent field asks for
// nothing; each action fills only its own fields. The request stream starts
// with the empty request.
#include <cstdint>
#include <optional>

namespace kestovar {

struct UserActivationRequest {
    // Filtering on or off, remembered for the current network environment.
    // Consumed when applied; held back while "AlwaysOn" is set.
    std::optional<bool> globalFilter;
    // Filtering on or off, not remembered: acts while this is the pending request.
    std::optional<bool> globalFilterVolatile;
    // In the manual profile mode: the profile to make current, while pending.
    std::optional<std::int64_t> profileId;
    // The scheduler button: suspends the active period or ends a suspension;
    // the value itself does not matter. Consumed.
    std::optional<bool> schedulerActivation;
    // Lifts a lockdown imposed by a reached data limit; the traffic sessions act on it.
    std::optional<bool> bypassLockdown;
    // The user reset the live counters. Consumed.
    std::optional<bool> resetLive;

    bool operator==(const UserActivationRequest&) const = default;
};

}  // namespace kestovar
