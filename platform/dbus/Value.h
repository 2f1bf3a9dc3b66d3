#pragma once
// A value carried by a D-Bus message: the basic types, byte arrays, lists
// (arrays and structs) and dictionaries (a{..} with their keys as text). Each
// value remembers the D-Bus type code it came from or is to be sent as.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar::dbus {

using Bytes = std::vector<std::uint8_t>;

class Value {
public:
    enum class Kind { none, boolean, signedInteger, unsignedInteger, number, text, bytes, list, dict };

    Value() = default;
    static Value boolean(bool value);
    static Value byte(std::uint8_t value);
    static Value int16(std::int16_t value);
    static Value uint16(std::uint16_t value);
    static Value int32(std::int32_t value);
    static Value uint32(std::uint32_t value);
    static Value int64(std::int64_t value);
    static Value uint64(std::uint64_t value);
    static Value number(double value);
    static Value string(std::string value);
    static Value objectPath(std::string value);
    static Value signatureText(std::string value);
    static Value bytes(Bytes value);
    // Sent as an array of `elementSignature` (each element must have that
    // signature; "v" wraps every element in a variant), or a struct with "r".
    static Value list(std::vector<Value> items, std::string elementSignature = "v");
    static Value structure(std::vector<Value> items);
    // Sent as a{sv}.
    static Value dict(const std::map<std::string, Value>& entries);

    Kind kind() const { return kind_; }
    bool isNone() const { return kind_ == Kind::none; }
    // 'b', 'y', 'n', 'q', 'i', 'u', 'x', 't', 'd', 's', 'o', 'g', 'a' (array or dictionary), 'r' (struct), 0 for none.
    char typeCode() const { return code_; }
    // The D-Bus signature this value is sent with.
    std::string signature() const;

    // Present only for a value of that kind; integers convert when they fit.
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInt64() const;
    std::optional<std::uint64_t> toUInt64() const;
    std::optional<double> toDouble() const;
    // Text of a string, object path or signature.
    const std::string* text() const { return kind_ == Kind::text ? &text_ : nullptr; }
    const Bytes* bytes() const { return kind_ == Kind::bytes ? &bytes_ : nullptr; }
    // Elements of a list (or a struct's fields); the values of a dictionary in key order.
    const std::vector<Value>* items() const { return kind_ == Kind::list || kind_ == Kind::dict ? &items_ : nullptr; }
    // Texts of a list whose elements are all texts; absent otherwise.
    std::optional<std::vector<std::string>> textList() const;
    // Dictionary entry by key; nullptr when absent or not a dictionary.
    const Value* find(std::string_view key) const;
    const std::vector<std::string>& keys() const { return keys_; }
    std::map<std::string, Value> toMap() const;

    // Adds an entry to a dictionary value (decoding builds them this way).
    void insert(std::string key, Value value);

    bool operator==(const Value& other) const;
    // A short readable form, for logs and test failures.
    std::string describe() const;

private:
    Value(Kind kind, char code) : kind_(kind), code_(code) {}
    static Value signedValue(char code, std::int64_t v);
    static Value unsignedValue(char code, std::uint64_t v);
    static Value textValue(char code, std::string v);

    Kind kind_ = Kind::none;
    char code_ = 0;
    bool flag_ = false;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
    double number_ = 0;
    std::string text_;  // text, or the element signature of a list
    Bytes bytes_;
    std::vector<std::string> keys_;  // dictionary keys, sorted, parallel to items_
    std::vector<Value> items_;
};

using Dict = std::map<std::string, Value>;

}  // namespace kestovar::dbus
