#pragma once
// The JSON form of property-list values in defaults files. It keeps every kind
// apart: plain JSON for booleans, integers, finite reals, text, arrays and
// dictionaries; tagged one-member objects for the rest:
//   {"$date": seconds since 2001-01-01}   {"$data": "<base64>"}
//   {"$real": "nan" | "inf" | "-inf"}     {"$dict": {...}} for a dictionary with a key starting with "$".
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "platform/defaults/PlistValue.h"

namespace kestovar {

// Recurses once per level: callers refuse values deeper than kMaxPlistDepth first.
nlohmann::json plistToJson(const PlistValue& value);
// Absent when the JSON holds something that is no property-list value (null, a
// malformed tag, an integer beyond 64-bit signed, nesting deeper than
// kMaxPlistDepth); `error` then says what.
std::optional<PlistValue> plistFromJson(const nlohmann::json& json, std::string* error = nullptr);

// The deepest JSON form of a value within kMaxPlistDepth, inside a file's
// top-level object (each dictionary may take a "$dict" wrapper, the innermost
// value a tag): a file nested deeper holds no value we could read.
inline constexpr std::size_t kMaxPlistJsonFileDepth = 2 * kMaxPlistDepth + 2;

std::string base64Encode(const PlistData& data);
std::optional<PlistData> base64Decode(std::string_view text);

}  // namespace kestovar
