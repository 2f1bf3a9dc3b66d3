/*
 * Holds one D-Bus value as a kind, a type code and the payload member that the kind uses. The
 * factories set these together, and signature(), the conversions and the comparison choose by
 * them. A dictionary is two parallel vectors, with keys_ sorted and items_ holding the value at
 * the same index; dict() and insert() keep that order and find() depends on it. text_ has two
 * roles: the content of a text value, or the element signature of an array.
 */
#include "platform/dbus/Value.h"

#include <algorithm>
#include <limits>

namespace kestovar::dbus {

Value Value::signedValue(char code, std::int64_t v) {
    Value value(Kind::signedInteger, code);
    value.signed_ = v;
    return value;
}

Value Value::unsignedValue(char code, std::uint64_t v) {
    Value value(Kind::unsignedInteger, code);
    value.unsigned_ = v;
    return value;
}

Value Value::textValue(char code, std::string v) {
    Value value(Kind::text, code);
    value.text_ = std::move(v);
    return value;
}

Value Value::boolean(bool v) {
    Value value(Kind::boolean, 'b');
    value.flag_ = v;
    return value;
}

// The code records the width: 5 as a byte and 5 as a uint32 have the same payload but different
// signatures, and do not compare equal.
Value Value::byte(std::uint8_t v) { return unsignedValue('y', v); }
Value Value::int16(std::int16_t v) { return signedValue('n', v); }
Value Value::uint16(std::uint16_t v) { return unsignedValue('q', v); }
Value Value::int32(std::int32_t v) { return signedValue('i', v); }
Value Value::uint32(std::uint32_t v) { return unsignedValue('u', v); }
Value Value::int64(std::int64_t v) { return signedValue('x', v); }
Value Value::uint64(std::uint64_t v) { return unsignedValue('t', v); }

Value Value::number(double v) {
    Value value(Kind::number, 'd');
    value.number_ = v;
    return value;
}

Value Value::string(std::string v) { return textValue('s', std::move(v)); }
Value Value::objectPath(std::string v) { return textValue('o', std::move(v)); }
Value Value::signatureText(std::string v) { return textValue('g', std::move(v)); }

// A kind of its own: it has the same signature, "ay", as a list with element signature "y", yet
// the two never compare equal.
Value Value::bytes(Bytes v) {
    Value value(Kind::bytes, 'a');
    value.bytes_ = std::move(v);
    return value;
}

// The element signature is stored, not derived from the items, so an empty list still has a type.
// Items are not checked against it here; appendAt does that when writing.
Value Value::list(std::vector<Value> items, std::string elementSignature) {
    Value value(Kind::list, 'a');
    value.items_ = std::move(items);
    value.text_ = std::move(elementSignature);
    return value;
}

Value Value::structure(std::vector<Value> items) {
    // Structures share the list kind and are told apart by the code 'r'. They need no element
    // signature, since each field supplies its own.
    Value value(Kind::list, 'r');
    value.items_ = std::move(items);
    return value;
}

Value Value::dict(const std::map<std::string, Value>& entries) {
    Value value(Kind::dict, 'a');
    // A std::map iterates in ascending key order, so appending leaves keys_ sorted.
    for (const auto& [key, item] : entries) {
        value.keys_.push_back(key);
        value.items_.push_back(item);
    }
    return value;
}

std::string Value::signature() const {
    switch (kind_) {
        case Kind::none: return "";
        case Kind::bytes: return "ay";
        case Kind::dict: return "a{sv}";
        case Kind::list:
            // A string and an int32 give "(si)", while a list of strings gives "as" even when it
            // is empty.
            if (code_ == 'r') {
                std::string fields = "(";
                for (const auto& item : items_) fields += item.signature();
                return fields + ")";
            }
            return "a" + text_;
        default: return std::string(1, code_);
    }
}

std::optional<bool> Value::toBool() const {
    if (kind_ == Kind::boolean) return flag_;
    return std::nullopt;
}

std::optional<std::int64_t> Value::toInt64() const {
    if (kind_ == Kind::signedInteger) return signed_;
    // An unsigned 9223372036854775807 still converts; one more gives nothing instead of wrapping
    // to a negative number.
    if (kind_ == Kind::unsignedInteger && unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(unsigned_);
    return std::nullopt;
}

std::optional<std::uint64_t> Value::toUInt64() const {
    if (kind_ == Kind::unsignedInteger) return unsigned_;
    if (kind_ == Kind::signedInteger && signed_ >= 0) return static_cast<std::uint64_t>(signed_);
    return std::nullopt;
}

std::optional<double> Value::toDouble() const {
    if (kind_ == Kind::number) return number_;
    return std::nullopt;
}

// All or nothing: one item without text makes the whole result absent, while an empty array gives
// an empty vector. Structures are refused even if every field is text.
std::optional<std::vector<std::string>> Value::textList() const {
    if (kind_ != Kind::list || code_ != 'a') return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : items_) {
        const auto* text = item.text();
        if (!text) return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

// The pointer refers into items_, so a later insert() or the end of this Value can leave it
// dangling.
const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::dict) return nullptr;
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    // lower_bound stops at the first key not less than the one sought: looking for "b" among "a"
    // and "c" stops at "c", so equality has to be checked too.
    if (it == keys_.end() || *it != key) return nullptr;
    return &items_[static_cast<std::size_t>(it - keys_.begin())];
}

std::map<std::string, Value> Value::toMap() const {
    std::map<std::string, Value> entries;
    if (kind_ == Kind::dict)
        for (std::size_t i = 0; i < keys_.size(); ++i) entries.emplace(keys_[i], items_[i]);
    return entries;
}

// A value of no kind turns into a dictionary on its first insert; on any other kind that is not a
// dictionary the call does nothing.
void Value::insert(std::string key, Value value) {
    if (kind_ == Kind::none) {
        kind_ = Kind::dict;
        code_ = 'a';
    }
    if (kind_ != Kind::dict) return;
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    // The index is taken before keys_ changes, because inserting there invalidates the iterator.
    // Adding "b" to "a" and "c" gives index 1, and the value goes to the same place in items_.
    const auto index = static_cast<std::size_t>(it - keys_.begin());
    if (it != keys_.end() && *it == key) {
        items_[index] = std::move(value);  // a repeated key keeps the last value
        return;
    }
    keys_.insert(it, std::move(key));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
}

bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_ || code_ != other.code_) return false;
    switch (kind_) {
        case Kind::none: return true;
        case Kind::boolean: return flag_ == other.flag_;
        case Kind::signedInteger: return signed_ == other.signed_;
        case Kind::unsignedInteger: return unsigned_ == other.unsigned_;
        case Kind::number: return number_ == other.number_;
        case Kind::text: return text_ == other.text_;
        case Kind::bytes: return bytes_ == other.bytes_;
        // text_ is the element signature here, so an empty list of strings differs from an empty
        // list of int32.
        case Kind::list: return text_ == other.text_ && items_ == other.items_;
        case Kind::dict: return keys_ == other.keys_ && items_ == other.items_;
    }
    return false;
}

// Meant for reading, not for parsing back: quotes inside texts are not escaped, and doubles get
// the six decimals of std::to_string.
std::string Value::describe() const {
    switch (kind_) {
        case Kind::none: return "<none>";
        case Kind::boolean: return flag_ ? "true" : "false";
        case Kind::signedInteger: return std::to_string(signed_);
        case Kind::unsignedInteger: return std::to_string(unsigned_);
        case Kind::number: return std::to_string(number_);
        case Kind::text: return "\"" + text_ + "\"";
        case Kind::bytes: {
            static const char* digits = "0123456789abcdef";
            std::string text = "0x";
            for (auto b : bytes_) {
                // High half first: the byte 163 gives 163 >> 4 = 10 and 163 & 15 = 3, printed as
                // "a3".
                text += digits[b >> 4];
                text += digits[b & 15];
            }
            return text;
        }
        case Kind::list: {
            std::string text = code_ == 'r' ? "(" : "[";
            for (std::size_t i = 0; i < items_.size(); ++i) text += (i ? ", " : "") + items_[i].describe();
            return text + (code_ == 'r' ? ")" : "]");
        }
        case Kind::dict: {
            std::string text = "{";
            for (std::size_t i = 0; i < items_.size(); ++i) text += (i ? ", " : "") + keys_[i] + ": " + items_[i].describe();
            return text + "}";
        }
    }
    return "";
}

}  // namespace kestovar::dbus
