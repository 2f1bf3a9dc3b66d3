#pragma once
// The values that scripts and intents exchange with the application: the
// response codes of every intent, the filter-state and profile-type values,
// and their mapping onto the remote-control interface's four-character codes.
#include <cstdint>
#include <optional>

namespace kestovar {

// The same seven codes for every intent.
enum class IntentResponseCode : int {
    unspecified = 0,
    ready = 1,          // every confirmation
    continueInApp = 2,  // never answered
    inProgress = 3,     // never answered
    success = 4,
    failure = 5,                    // a missing or unknown value, or a declined change
    failureRequiringAppLaunch = 6,  // the application controller is not there
};

enum class FilterStateIntent : int { unknown = 0, off = 1, on = 2, offRemembered = 3, onRemembered = 4 };
enum class ProfileTypeIntent : int { unknown = 0, none = 1, automatic = 2, manual = 3 };

// Raw integers from outside: anything out of range gives no value.
std::optional<IntentResponseCode> intentResponseCodeFromRaw(std::int64_t raw);
std::optional<FilterStateIntent> filterStateIntentFromRaw(std::int64_t raw);
std::optional<ProfileTypeIntent> profileTypeIntentFromRaw(std::int64_t raw);

// `unknown` has no code.
std::optional<std::uint32_t> filterStateCodeOf(FilterStateIntent state);
std::optional<std::uint32_t> profileTypeCodeOf(ProfileTypeIntent type);
// A code outside the tables gives `unknown`.
FilterStateIntent filterStateIntentOf(std::uint32_t code);
ProfileTypeIntent profileTypeIntentOf(std::uint32_t code);

}  // namespace kestovar
