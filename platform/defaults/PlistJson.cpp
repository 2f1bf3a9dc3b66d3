/*
 * Converts property-list values to JSON and back, with base64 for the binary ones. Encoding is one
 * recursive walk. Decoding runs through three functions that call each other: valueFromJson picks
 * by JSON type, taggedFromJson opens the one-member tag objects, and objectFromJson reads plain
 * members. They pass along the depth and an error text, and the first failure anywhere makes the
 * whole result absent.
 */
#include "platform/defaults/PlistJson.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace kestovar {
namespace {

using json = nlohmann::json;

constexpr std::string_view kDateTag = "$date";
constexpr std::string_view kDataTag = "$data";
constexpr std::string_view kRealTag = "$real";
constexpr std::string_view kDictTag = "$dict";

// Finite reals stay numbers; JSON has no spelling for the others.
json realToJson(double v) {
    if (std::isfinite(v)) return json(v);
    if (std::isnan(v)) return json("nan");
    return json(v > 0 ? "inf" : "-inf");
}

// Takes integers as well as reals, so {"$date": 0} is read although its number has no decimal
// point.
std::optional<double> realFromJson(const json& j) {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (s == "inf") return std::numeric_limits<double>::infinity();
        if (s == "-inf") return -std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

// Without the wrapper a dictionary such as {"$date": 5} would come back as a date. One key
// starting with "$" is enough, even among others or when it matches no tag.
bool needsDictTag(const PlistDictionary& dict) {
    for (const auto& [key, value] : dict)
        if (!key.empty() && key[0] == '$') return true;
    return false;
}

// Out of line: decoding recurses per level, and a formatting buffer in each of
// its frames would multiply the stack it takes.
template <typename... Args>
[[gnu::noinline]] void fail(std::string* error, fmt::format_string<Args...> format, Args&&... args) {
    // The first message stays, so a caller has to pass in an empty string to get one.
    if (error && error->empty()) *error = fmt::format(format, std::forward<Args>(args)...);
}

std::optional<PlistValue> valueFromJson(const json& j, std::size_t depth, std::string* error);
std::optional<PlistValue> objectFromJson(const json& j, std::size_t depth, std::string* error);

// The tag must be one of the four above, since whatever is not matched earlier is handled as
// $dict. The depth is handed on unchanged because a wrapper is no level of the property list.
std::optional<PlistValue> taggedFromJson(std::string_view tag, const json& body, std::size_t depth,
                                         std::string* error) {
    if (tag == kDateTag) {
        if (auto seconds = realFromJson(body)) return PlistValue(Date::sinceReferenceDate(*seconds));
        fail(error, "malformed $date");
        return std::nullopt;
    }
    if (tag == kDataTag) {
        if (body.is_string())
            if (auto bytes = base64Decode(body.get_ref<const std::string&>())) return PlistValue(std::move(*bytes));
        fail(error, "malformed $data");
        return std::nullopt;
    }
    if (tag == kRealTag) {
        if (auto v = realFromJson(body)) return PlistValue(*v);
        fail(error, "malformed $real");
        return std::nullopt;
    }
    // kDictTag
    if (body.is_object()) return objectFromJson(body, depth, error);
    fail(error, "malformed $dict");
    return std::nullopt;
}

// Does not look for a tag on j itself, which is what makes $dict work: {"$dict": {"$date": 5}}
// becomes a dictionary whose key "$date" holds the integer 5. The members do go through the tag
// check again.
std::optional<PlistValue> objectFromJson(const json& j, std::size_t depth, std::string* error) {
    PlistDictionary dict;
    for (const auto& [key, item] : j.items()) {
        auto value = valueFromJson(item, depth + 1, error);
        if (!value) return std::nullopt;
        dict.emplace(key, std::move(*value));
    }
    return PlistValue(std::move(dict));
}

}  // namespace

json plistToJson(const PlistValue& value) {
    switch (value.kind()) {
        case PlistValue::Kind::boolean: return json(*value.boolValue());
        case PlistValue::Kind::integer: return json(*value.integerValue());
        case PlistValue::Kind::real: {
            double v = *value.doubleValue();
            // The JSON library writes a whole real with a decimal point, 1.0 rather than 1, so it
            // is read back as a real and not as an integer.
            if (std::isfinite(v)) return json(v);
            return json{{kRealTag, realToJson(v)}};
        }
        case PlistValue::Kind::string: return json(*value.stringPtr());
        case PlistValue::Kind::date:
            return json{{kDateTag, realToJson(value.dateValue()->timeIntervalSinceReferenceDate())}};
        case PlistValue::Kind::data: return json{{kDataTag, base64Encode(*value.dataValue())}};
        case PlistValue::Kind::array: {
            json out = json::array();
            for (const auto& item : *value.arrayPtr()) out.push_back(plistToJson(item));
            return out;
        }
        case PlistValue::Kind::dictionary: {
            const auto& dict = *value.dictionaryPtr();
            json out = json::object();
            for (const auto& [key, item] : dict) out[key] = plistToJson(item);
            if (needsDictTag(dict)) return json{{kDictTag, std::move(out)}};
            return out;
        }
    }
    return json();
}

namespace {

// `depth` is the plist depth of `j` itself (1 for the outermost value).
std::optional<PlistValue> valueFromJson(const json& j, std::size_t depth, std::string* error) {
    // Checked before descending, so this also bounds the recursion. Scalars count too: the 1 in
    // [1] is at depth 2.
    if (depth > kMaxPlistDepth) {
        fail(error, "nested more than {} levels deep", kMaxPlistDepth);
        return std::nullopt;
    }
    switch (j.type()) {
        case json::value_t::boolean: return PlistValue(j.get<bool>());
        case json::value_t::number_integer: return PlistValue(j.get<std::int64_t>());
        // The parser stores non-negative integers as unsigned, so ordinary positive numbers arrive
        // here. 9223372036854775807 still fits the signed type; 9223372036854775808 is refused.
        case json::value_t::number_unsigned: {
            auto v = j.get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return PlistValue(static_cast<std::int64_t>(v));
            fail(error, "integer {} is out of range", v);
            return std::nullopt;
        }
        case json::value_t::number_float: return PlistValue(j.get<double>());
        case json::value_t::string: return PlistValue(j.get<std::string>());
        case json::value_t::array: {
            PlistArray array;
            array.reserve(j.size());
            for (const auto& item : j) {
                auto value = valueFromJson(item, depth + 1, error);
                if (!value) return std::nullopt;
                array.push_back(std::move(*value));
            }
            return PlistValue(std::move(array));
        }
        case json::value_t::object: {
            // A tag counts only as the sole member. An object with "$date" beside another key, or
            // with a lone unknown "$" key, is read as a plain dictionary.
            if (j.size() == 1) {
                auto only = j.begin();
                const std::string& key = only.key();
                if (key == kDateTag || key == kDataTag || key == kRealTag || key == kDictTag)
                    return taggedFromJson(key, only.value(), depth, error);
            }
            return objectFromJson(j, depth, error);
        }
        default: fail(error, "a JSON {} is no property-list value", j.type_name()); return std::nullopt;
    }
}

}  // namespace

std::optional<PlistValue> plistFromJson(const json& j, std::string* error) { return valueFromJson(j, 1, error); }

namespace {
// The position of each character here must agree with the number base64Index gives it, or encoded
// data would not decode to the same bytes.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(const PlistData& data) {
    std::string out;
    // Four characters for every three bytes, rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes are left over. The single byte 77 gives n = 0x4D0000 and the indexes 19 and
    // 16, hence "TQ=="; the bytes 77 and 97 give "TWE=".
    if (size_t rest = data.size() - i) {
        std::uint32_t n = data[i] << 16;
        if (rest == 2) n |= data[i + 1] << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<PlistData> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    PlistData out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is recognised just at the end of the last group, at most two characters. A "="
        // anywhere else reaches base64Index, which answers -1, so the text is refused; so are line
        // breaks and spaces.
        if (last) pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            // Padded places shift in zeros, so the first byte is always found in bits 16 to 23.
            // "TQ==" gives 0x4D0000, and with pad 2 just the byte 77 is kept.
            if (k >= 4 - pad) {
                n <<= 6;
                continue;
            }
            int v = base64Index(text[i + k]);
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace kestovar
