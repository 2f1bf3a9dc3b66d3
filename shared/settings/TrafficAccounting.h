#pragma once
// Which traffic counts for accounting (the "TrafficAccounting" setting), and the
// accounting state of the user interface (live or frozen, per category).
#include <cstdint>

#include "platform/coding/Coding.h"
#include "shared/settings/StoredEnum.h"

namespace kestovar {

enum class TrafficAccountingCategory : std::int64_t { both = 0, remote = 1, local = 2 };

enum class TrafficAccounting : std::int64_t {
    bothLive = 0,
    remoteOnlyLive = 1,
    localOnlyLive = 2,
    bothFrozen = 3,
    remoteOnlyFrozen = 4,
    localOnlyFrozen = 5,
};

template <>
inline constexpr RawValueRange storedEnumRange<TrafficAccountingCategory>{0, 2};
template <>
inline constexpr RawValueRange storedEnumRange<TrafficAccounting>{0, 5};

// Both code as their raw value; one that names no case does not decode.
template <StoredEnum E>
struct RawValueCoding {
    static void encode(E value, Encoder& encoder) { encodeRawValue(value, encoder); }
    static E decode(Decoder& decoder) {
        return decodeRawValue<E>(decoder, storedEnumRange<E>.first, storedEnumRange<E>.last);
    }
};
template <>
struct Coding<TrafficAccountingCategory> : RawValueCoding<TrafficAccountingCategory> {};
template <>
struct Coding<TrafficAccounting> : RawValueCoding<TrafficAccounting> {};

}  // namespace kestovar
