#pragma once
// A property-list value: the kinds of value that user defaults and bundle
// property lists hold (boolean, 64-bit integer, real, text, date, data, array,
// dictionary), as one tree type.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/Date.h"

namespace kestovar {

class PlistValue;
using PlistData = std::vector<std::uint8_t>;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;

class PlistValue {
public:
    enum class Kind { boolean, integer, real, string, date, data, array, dictionary };

    PlistValue() : value_(false) {}
    PlistValue(bool v) : value_(v) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    PlistValue(T v) : value_(static_cast<std::int64_t>(v)) {}
    PlistValue(double v) : value_(v) {}
    PlistValue(std::string v) : value_(std::move(v)) {}
    PlistValue(std::string_view v) : value_(std::string(v)) {}
    PlistValue(const char* v) : value_(std::string(v)) {}
    PlistValue(Date v) : value_(v) {}
    PlistValue(PlistData v) : value_(std::move(v)) {}
    PlistValue(PlistArray v) : value_(std::move(v)) {}
    PlistValue(PlistDictionary v) : value_(std::move(v)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // Each accessor answers absent when the value is of another kind.
    std::optional<bool> boolValue() const { return get<bool>(); }
    std::optional<std::int64_t> integerValue() const { return get<std::int64_t>(); }
    // A real; an integer is widened, as property lists treat both as numbers.
    std::optional<double> doubleValue() const;
    std::optional<std::string> stringValue() const { return get<std::string>(); }
    std::optional<Date> dateValue() const { return get<Date>(); }
    std::optional<PlistData> dataValue() const { return get<PlistData>(); }
    std::optional<PlistArray> arrayValue() const { return get<PlistArray>(); }
    std::optional<PlistDictionary> dictionaryValue() const { return get<PlistDictionary>(); }

    // Borrowing access for large values, nullptr on another kind.
    const std::string* stringPtr() const { return std::get_if<std::string>(&value_); }
    const PlistArray* arrayPtr() const { return std::get_if<PlistArray>(&value_); }
    const PlistDictionary* dictionaryPtr() const { return std::get_if<PlistDictionary>(&value_); }
    // The value under `key` of a dictionary; nullptr when absent or not a dictionary.
    const PlistValue* find(std::string_view key) const;

    bool operator==(const PlistValue& other) const = default;

    // A short readable form for logs and test messages.
    std::string description() const;

private:
    template <typename T>
    std::optional<T> get() const {
        if (const T* v = std::get_if<T>(&value_)) return *v;
        return std::nullopt;
    }

    std::variant<bool, std::int64_t, double, std::string, Date, PlistData, PlistArray, PlistDictionary> value_;
};

const char* plistKindName(PlistValue::Kind kind);

// How deep a value nests: 1 for a single value or an empty container, one more
// for each container around the deepest one. Measured without recursion.
std::size_t plistDepth(const PlistValue& value);

// The deepest value that is read from or written to files: everything that
// walks a value (copies, comparison, destruction, the JSON form) recurses once
// per level, so a deeper value from a file could exhaust the stack.
inline constexpr std::size_t kMaxPlistDepth = 128;

}  // namespace kestovar
