#pragma once
// The small enumerations of a flow, shared by rules: direction, connection
// class, protocol, status and verdict. Each has a signed 32-bit raw value.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/coding/Coding.h"

namespace kestovar {

enum class FlowDirection : std::int32_t { any = 0, inbound = 1, outbound = 2 };
enum class FlowTrafficClass : std::int32_t { any = 0, loopback = 1, local = 2, remote = 3 };
enum class FlowProto : std::int32_t { any = 0, TCP = 1, UDP = 2 };
enum class FlowStatus : std::int32_t { undefined = 0, new_ = 1, open = 2, closed = 3 };
enum class FlowVerdict : std::int32_t { needsMoreData = 0, block = 1, allow = 2, ask = 3 };

// Construction from a raw value; nothing for a value outside the table.
std::optional<FlowDirection> flowDirectionFromRaw(std::int64_t raw);
std::optional<FlowTrafficClass> flowTrafficClassFromRaw(std::int64_t raw);
std::optional<FlowProto> flowProtoFromRaw(std::int64_t raw);
std::optional<FlowStatus> flowStatusFromRaw(std::int64_t raw);
std::optional<FlowVerdict> flowVerdictFromRaw(std::int64_t raw);

// Localized display texts ("Any", "Loopback", "Needs more data", ...).
std::string displayText(FlowDirection value);
std::string displayText(FlowTrafficClass value);
std::string displayText(FlowProto value);
std::string displayText(FlowStatus value);
std::string displayText(FlowVerdict value);

template <typename E>
constexpr std::int32_t rawValue(E value) {
    return static_cast<std::int32_t>(value);
}

// The enumerations code as their raw value; out-of-table values fail as data corrupted
// ("Unknown status value", "Unknown protocol value", "Unknown action value",
// "Unknown traffic class value"; the generic text for a direction).
template <>
struct Coding<FlowDirection> {
    static constexpr bool codesAsRawValue = true;
    static void encode(FlowDirection v, Encoder& e) { encodeRawValue(v, e); }
    static constexpr RawValueBounds<FlowDirection> rawValues{0, 2};
    static FlowDirection decode(Decoder& d) { return decodeRawValue<FlowDirection>(d, rawValues); }
};
template <>
struct Coding<FlowTrafficClass> {
    static constexpr bool codesAsRawValue = true;
    static void encode(FlowTrafficClass v, Encoder& e) { encodeRawValue(v, e); }
    static constexpr RawValueBounds<FlowTrafficClass> rawValues{0, 3, "Unknown traffic class value"};
    static FlowTrafficClass decode(Decoder& d) { return decodeRawValue<FlowTrafficClass>(d, rawValues); }
};
template <>
struct Coding<FlowProto> {
    static constexpr bool codesAsRawValue = true;
    static void encode(FlowProto v, Encoder& e) { encodeRawValue(v, e); }
    static constexpr RawValueBounds<FlowProto> rawValues{0, 2, "Unknown protocol value"};
    static FlowProto decode(Decoder& d) { return decodeRawValue<FlowProto>(d, rawValues); }
};
template <>
struct Coding<FlowStatus> {
    static constexpr bool codesAsRawValue = true;
    static void encode(FlowStatus v, Encoder& e) { encodeRawValue(v, e); }
    static constexpr RawValueBounds<FlowStatus> rawValues{0, 3, "Unknown status value"};
    static FlowStatus decode(Decoder& d) { return decodeRawValue<FlowStatus>(d, rawValues); }
};
template <>
struct Coding<FlowVerdict> {
    static constexpr bool codesAsRawValue = true;
    static void encode(FlowVerdict v, Encoder& e) { encodeRawValue(v, e); }
    static constexpr RawValueBounds<FlowVerdict> rawValues{0, 3, "Unknown action value"};
    static FlowVerdict decode(Decoder& d) { return decodeRawValue<FlowVerdict>(d, rawValues); }
};

}  // namespace kestovar
