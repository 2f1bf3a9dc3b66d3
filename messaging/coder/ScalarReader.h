#pragma once
// The scalar readers shared by the object-tree decoder and the frame decoder:
// an object is read only as the kind the wire mapping gives it, integers only
// when they fit the requested width.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/coding/Coding.h"
#include "platform/xpc/XPCObject.h"
#include "platform/xpc/XPCWireTags.h"

namespace kestovar {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);

namespace scalar_reading {

// `path()` gives the coding path for an error; it is only called when there is one.
template <class PathFn>
[[noreturn]] void typeMismatch(ScalarKind kind, PathFn&& path) {
    throw DecodingError::typeMismatch(std::string(scalarKindName(kind)), {path(), "Type mismatch."});
}

// An exact conversion of a 64-bit value to the requested width; never cut down silently.
template <class Narrow, class Wide, class PathFn>
ScalarValue exactly(Wide value, ScalarKind kind, PathFn&& path) {
    if (value < static_cast<Wide>(std::numeric_limits<Narrow>::min()) ||
        value > static_cast<Wide>(std::numeric_limits<Narrow>::max())) {
        throw DecodingError::dataCorrupted(
            {path(), fmt::format("Number {} does not fit in {}.", value, scalarKindName(kind))});
    }
    return ScalarValue(std::in_place_type<Narrow>, static_cast<Narrow>(value));
}

// `value` at the width of `kind`, one of the four kinds from `kind8` (8, 16, 32, 64 bits).
template <class N8, class N16, class N32, class Wide, class PathFn>
ScalarValue narrowed(Wide value, ScalarKind kind, ScalarKind kind8, PathFn&& path) {
    switch (static_cast<int>(kind) - static_cast<int>(kind8)) {
        case 0:
            return exactly<N8>(value, kind, path);
        case 1:
            return exactly<N16>(value, kind, path);
        case 2:
            return exactly<N32>(value, kind, path);
        default:
            return value;
    }
}

// The float nearest to `value` (infinity beyond the float range, as IEEE rounding gives).
float nearestFloat(double value);

}  // namespace scalar_reading

// Reads a scalar of `kind` from `source`, which offers type(), boolValue(), int64Value(),
// uint64Value(), doubleValue(), text(), uuidValue() and bytes() of one object.
template <class Source, class PathFn>
ScalarValue readScalarFrom(const Source& source, ScalarKind kind, PathFn&& path) {
    using namespace scalar_reading;
    auto require = [&](XPCType type) {
        if (source.type() != type) typeMismatch(kind, path);
    };
    switch (kind) {
        case ScalarKind::boolean:
            require(XPCType::boolean);
            return source.boolValue();
        case ScalarKind::string:
            require(XPCType::string);
            return repairedUTF8(source.text());
        case ScalarKind::uuid:
            require(XPCType::uuid);
            return source.uuidValue();
        case ScalarKind::data:
            require(XPCType::data);
            return CodingData(source.bytes());
        case ScalarKind::float64:
            require(XPCType::float64);
            return source.doubleValue();
        case ScalarKind::float32:
            require(XPCType::float64);
            return nearestFloat(source.doubleValue());
        case ScalarKind::int8:
        case ScalarKind::int16:
        case ScalarKind::int32:
        case ScalarKind::int64:
            require(XPCType::int64);
            return narrowed<std::int8_t, std::int16_t, std::int32_t>(source.int64Value(), kind, ScalarKind::int8,
                                                                     path);
        case ScalarKind::uint8:
        case ScalarKind::uint16:
        case ScalarKind::uint32:
        case ScalarKind::uint64:
            require(XPCType::uint64);
            return narrowed<std::uint8_t, std::uint16_t, std::uint32_t>(source.uint64Value(), kind,
                                                                        ScalarKind::uint8, path);
    }
    typeMismatch(kind, path);
}

}  // namespace kestovar
