/*
 * Converts between raw integers, intent enums and remote-control codes. A write goes from raw
 * value to enum to code and can stop with no value at either step; a read goes from code to enum
 * and ends in `unknown` instead of failing.
 */
#include "app/shell/bus/IntentCodes.h"

#include "app/shell/RemoteControl.h"

namespace kestovar {

// The range is tested on the 64-bit value, before the cast narrows it to int: 4294967300 would
// otherwise turn into 4, success.
std::optional<IntentResponseCode> intentResponseCodeFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<IntentResponseCode>(raw);
}

// 0 is in range and gives `unknown`; it is filterStateCodeOf that then yields no code for it. 5
// already stops here.
std::optional<FilterStateIntent> filterStateIntentFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<FilterStateIntent>(raw);
}

std::optional<ProfileTypeIntent> profileTypeIntentFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ProfileTypeIntent>(raw);
}

// There is no default label, so a compiler that checks enum switches can point out an enumerator
// added without a code.
std::optional<std::uint32_t> filterStateCodeOf(FilterStateIntent state) {
    switch (state) {
        case FilterStateIntent::off: return FilterStateCode::off;
        case FilterStateIntent::on: return FilterStateCode::on;
        case FilterStateIntent::offRemembered: return FilterStateCode::offRemembered;
        case FilterStateIntent::onRemembered: return FilterStateCode::onRemembered;
        case FilterStateIntent::unknown: break;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> profileTypeCodeOf(ProfileTypeIntent type) {
    switch (type) {
        case ProfileTypeIntent::none: return ProfileTypeCode::none;
        case ProfileTypeIntent::automatic: return ProfileTypeCode::automatic;
        case ProfileTypeIntent::manual: return ProfileTypeCode::manual;
        case ProfileTypeIntent::unknown: break;
    }
    return std::nullopt;
}

FilterStateIntent filterStateIntentOf(std::uint32_t code) {
    switch (code) {
        case FilterStateCode::off: return FilterStateIntent::off;
        case FilterStateCode::on: return FilterStateIntent::on;
        case FilterStateCode::offRemembered: return FilterStateIntent::offRemembered;
        case FilterStateCode::onRemembered: return FilterStateIntent::onRemembered;
    }
    return FilterStateIntent::unknown;
}

// The switch is over a plain integer, so a code that matches no label leaves it and reads as
// `unknown`.
ProfileTypeIntent profileTypeIntentOf(std::uint32_t code) {
    switch (code) {
        case ProfileTypeCode::none: return ProfileTypeIntent::none;
        case ProfileTypeCode::automatic: return ProfileTypeIntent::automatic;
        case ProfileTypeCode::manual: return ProfileTypeIntent::manual;
    }
    return ProfileTypeIntent::unknown;
}

}  // namespace kestovar
