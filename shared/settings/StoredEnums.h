#pragma once
// Enumerations of the user interface and the profiles that settings store, with
// their raw values as stored.
#include <cstdint>

#include "shared/settings/StoredEnum.h"

namespace kestovar {

// The traffic period shown or reported in the popover.
enum class TrafficCounterType : std::int64_t {
    undefined = -1,
    session = 0,
    today = 1,
    week = 2,
    month = 3,
    liveMonitor = 4,
    sessionAll = 5,
    todayAll = 6,
    weekAll = 7,
    monthAll = 8,
};

// What the application list shows of each application's traffic.
enum class TrafficViewType : std::int64_t { none = 0, lastActivity = 1, bandwidthCombined = 2, bandwidthSeparate = 3 };

enum class AppSortOrder : std::int64_t { undefined = -1, dataUsage = 0, name = 1, lastActivity = 2, stateThenUsage = 3 };

// How the active profile is chosen (a profile's profileType).
enum class ProfileType : std::int16_t { none = 0, automatic = 1, manual = 2 };

enum class PopoverMode : std::int64_t { attached = 0, detached = 1 };

enum class PopoverBackgroundEffect : std::int64_t {
    followsWindowActiveState = 0,
    active = 1,
    inactive = 2,
    followsWindowActiveStateReversed = 3,
};

template <>
inline constexpr RawValueRange storedEnumRange<TrafficCounterType>{-1, 8};
template <>
inline constexpr RawValueRange storedEnumRange<TrafficViewType>{0, 3};
template <>
inline constexpr RawValueRange storedEnumRange<AppSortOrder>{-1, 3};
template <>
inline constexpr RawValueRange storedEnumRange<ProfileType>{0, 2};
template <>
inline constexpr RawValueRange storedEnumRange<PopoverMode>{0, 1};
template <>
inline constexpr RawValueRange storedEnumRange<PopoverBackgroundEffect>{0, 3};

}  // namespace kestovar
