/*
 * Converts raw integers to the flow enumerations and the enumerations to localized text. Both rest
 * on enumerator values that run from 0 without gaps: the count given to fromRaw bounds the cast,
 * and the raw value is the index of a table row. A new enumerator therefore needs a row at its own
 * index here, a larger count in its FromRaw function and a larger upper bound in its Coding
 * specialization.
 */
#include "shared/model/FlowTypes.h"

#include <array>

#include "shared/model/LocalizedText.h"

namespace kestovar {
namespace {

// N is the number of enumerators. The range test runs on the full 64 bits before the cast narrows
// them: with N = 3, 2 converts, while 3 and -1 give nothing.
template <typename E, std::size_t N>
std::optional<E> fromRaw(std::int64_t raw) {
    if (raw < 0 || raw >= static_cast<std::int64_t>(N)) return std::nullopt;
    return static_cast<E>(raw);
}

template <std::size_t N>
std::string textAt(const std::array<LocalizedText, N>& table, std::int32_t raw) {
    // An enumeration variable can hold a number that no enumerator names, so such a value yields
    // an empty text instead of an index past the table.
    if (raw < 0 || static_cast<std::size_t>(raw) >= N) return {};
    return localizedString(table[static_cast<std::size_t>(raw)]);
}

constexpr std::array<LocalizedText, 3> directionTexts{{
    {"Any", "Flow direction any"},
    {"Inbound", "Flow direction inbound"},
    {"Outbound", "Flow direction outbound"},
}};
constexpr std::array<LocalizedText, 4> classTexts{{
    {"Any", "Connection class any"},
    {"Loopback", "Connection class loopback"},
    {"Local", "Connection class local"},
    {"Remote", "Connection class remote"},
}};
constexpr std::array<LocalizedText, 3> protoTexts{{
    {"Any", "Flow protocol any"},
    {"TCP", "Flow protocol TCP"},
    {"UDP", "Flow protocol UDP"},
}};
constexpr std::array<LocalizedText, 4> statusTexts{{
    {"Undefined", "Flow status undefined"},
    {"New", "Flow status new"},
    {"Open", "Flow status open"},
    {"Closed", "Flow status closed"},
}};
// Row order is the raw value: block is 1 and so picks the second row.
constexpr std::array<LocalizedText, 4> verdictTexts{{
    {"Needs more data", "Flow verdict needs more data"},
    {"Block", "Flow verdict block"},
    {"Allow", "Flow verdict allow"},
    {"Ask", "Flow verdict ask"},
}};

}  // namespace

std::optional<FlowDirection> flowDirectionFromRaw(std::int64_t raw) {
    return fromRaw<FlowDirection, 3>(raw);
}
std::optional<FlowTrafficClass> flowTrafficClassFromRaw(std::int64_t raw) {
    return fromRaw<FlowTrafficClass, 4>(raw);
}
std::optional<FlowProto> flowProtoFromRaw(std::int64_t raw) {
    return fromRaw<FlowProto, 3>(raw);
}
std::optional<FlowStatus> flowStatusFromRaw(std::int64_t raw) {
    return fromRaw<FlowStatus, 4>(raw);
}
std::optional<FlowVerdict> flowVerdictFromRaw(std::int64_t raw) {
    return fromRaw<FlowVerdict, 4>(raw);
}

std::string displayText(FlowDirection value) {
    return textAt(directionTexts, rawValue(value));
}
std::string displayText(FlowTrafficClass value) {
    return textAt(classTexts, rawValue(value));
}
std::string displayText(FlowProto value) {
    return textAt(protoTexts, rawValue(value));
}
std::string displayText(FlowStatus value) {
    return textAt(statusTexts, rawValue(value));
}
std::string displayText(FlowVerdict value) {
    return textAt(verdictTexts, rawValue(value));
}

}  // namespace kestovar
