/*
 * Implements the shared pieces of encoding and decoding: conversion between owning scalars and
 * views, error values with ready-made text, parsing of integer keys, and the coding of dates. The
 * error factories end in one constructor per error class, which composes the message once from its
 * parts. Overloads that take a container first work out the coding path from it. The names of
 * scalar kinds and types defined here feed those messages.
 */
#include "platform/coding/Coding.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdlib>

namespace kestovar {

std::string codingPathText(const CodingPath& path) {
    std::string text;
    for (const auto& key : path) {
        // The dot is added once there is text before it, so keys reading a and b give "a.b" and an
        // empty path gives "".
        if (!text.empty()) text += '.';
        text += key.text();
    }
    return text;
}

// Text is copied into a std::string of its own, so it outlives the characters the view points to.
// Naming the target with in_place_type is needed because std::string converts from string_view
// only explicitly, and it keeps every number in its own alternative.
ScalarValue toScalarValue(const ScalarView& view) {
    return std::visit(
        [](const auto& v) -> ScalarValue {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string_view>) {
                return ScalarValue(std::in_place_type<std::string>, v);
            } else if constexpr (std::is_same_v<V, std::span<const std::uint8_t>>) {
                return ScalarValue(std::in_place_type<CodingData>, v);
            } else {
                return ScalarValue(std::in_place_type<V>, v);
            }
        },
        view);
}

// The reverse direction makes no copy of text: the view points into value, which must stay alive
// and unchanged while the view is in use. Passing a temporary would leave it dangling.
ScalarView scalarViewOf(const ScalarValue& value) {
    return std::visit(
        [](const auto& v) -> ScalarView {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return ScalarView(std::in_place_type<std::string_view>, v);
            } else if constexpr (std::is_same_v<V, CodingData>) {
                return ScalarView(std::in_place_type<std::span<const std::uint8_t>>, v.bytes());
            } else {
                return ScalarView(std::in_place_type<V>, v);
            }
        },
        value);
}

std::string_view scalarKindName(ScalarKind kind) {
    // With no default case, a compiler that checks enum switches can point out a kind added later
    // without a name. The "?" at the end covers a number outside the enum.
    switch (kind) {
        case ScalarKind::boolean:
            return "Bool";
        case ScalarKind::int8:
            return "Int8";
        case ScalarKind::int16:
            return "Int16";
        case ScalarKind::int32:
            return "Int32";
        case ScalarKind::int64:
            return "Int64";
        case ScalarKind::uint8:
            return "UInt8";
        case ScalarKind::uint16:
            return "UInt16";
        case ScalarKind::uint32:
            return "UInt32";
        case ScalarKind::uint64:
            return "UInt64";
        case ScalarKind::float32:
            return "Float";
        case ScalarKind::float64:
            return "Double";
        case ScalarKind::string:
            return "String";
        case ScalarKind::uuid:
            return "UUID";
        case ScalarKind::data:
            return "Data";
    }
    return "?";
}

std::string codingTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must be released with
    // std::free and not delete.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    // When demangling fails, the raw name still identifies the type, so this function has a result
    // either way.
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::string_view encodingErrorKindName(EncodingError::Kind kind) {
    switch (kind) {
        case EncodingError::Kind::invalidValue:
            return "invalidValue";
    }
    return "?";
}

std::string_view decodingErrorKindName(DecodingError::Kind kind) {
    switch (kind) {
        case DecodingError::Kind::typeMismatch:
            return "typeMismatch";
        case DecodingError::Kind::valueNotFound:
            return "valueNotFound";
        case DecodingError::Kind::keyNotFound:
            return "keyNotFound";
        case DecodingError::Kind::dataCorrupted:
            return "dataCorrupted";
    }
    return "?";
}

namespace {

// Both error classes end their text with this part, for example codingPath: "a.b",
// debugDescription: "too long".
std::string contextText(const CodingErrorContext& context) {
    return "codingPath: \"" + codingPathText(context.codingPath) + "\", debugDescription: \"" +
           context.debugDescription + "\"";
}

}  // namespace

EncodingError::EncodingError(Kind kind, std::string value, CodingErrorContext context)
    : kind_(kind), value_(std::move(value)), context_(std::move(context)) {
    // The parameters have been moved from by now, so the text is built from the members.
    text_ = std::string(encodingErrorKindName(kind_)) + "(" + value_ + ", " + contextText(context_) + ")";
}

EncodingError EncodingError::invalidValue(std::string value, CodingErrorContext context) {
    return EncodingError(Kind::invalidValue, std::move(value), std::move(context));
}

DecodingError::DecodingError(Kind kind, std::string type, std::optional<CodingKey> key,
                             CodingErrorContext context)
    : kind_(kind), type_(std::move(type)), key_(std::move(key)), context_(std::move(context)) {
    // An empty type and an absent key are left out. A missing key "id" at the root therefore reads
    // keyNotFound(key: "id", codingPath: "", debugDescription: "..."), while a type mismatch names
    // the type first.
    text_ = std::string(decodingErrorKindName(kind_)) + "(";
    if (!type_.empty()) text_ += type_ + ", ";
    if (key_) text_ += "key: \"" + key_->stringValue() + "\", ";
    text_ += contextText(context_) + ")";
}

DecodingError DecodingError::typeMismatch(std::string type, CodingErrorContext context) {
    return DecodingError(Kind::typeMismatch, std::move(type), std::nullopt, std::move(context));
}

DecodingError DecodingError::valueNotFound(std::string type, CodingErrorContext context) {
    return DecodingError(Kind::valueNotFound, std::move(type), std::nullopt, std::move(context));
}

DecodingError DecodingError::keyNotFound(CodingKey key, CodingErrorContext context) {
    return DecodingError(Kind::keyNotFound, {}, std::move(key), std::move(context));
}

DecodingError DecodingError::dataCorrupted(CodingErrorContext context) {
    return DecodingError(Kind::dataCorrupted, {}, std::nullopt, std::move(context));
}

DecodingError DecodingError::dataCorruptedError(const CodingKey& key, const KeyedDecodingContainer& container,
                                                std::string debugDescription) {
    CodingPath path = container.codingPath();
    // The container's path ends at the container itself, so the key is added to a copy to make the
    // error point at the value inside it.
    path.push_back(key);
    return dataCorrupted({std::move(path), std::move(debugDescription)});
}

DecodingError DecodingError::dataCorruptedError(const UnkeyedDecodingContainer& container,
                                                std::string debugDescription) {
    CodingPath path = container.codingPath();
    // An unkeyed container has no named keys, so the index it reports at the time of the call
    // becomes the last step of the path.
    path.push_back(CodingKey::index(container.currentIndex()));
    return dataCorrupted({std::move(path), std::move(debugDescription)});
}

DecodingError DecodingError::dataCorruptedError(const SingleValueDecodingContainer& container,
                                                std::string debugDescription) {
    // A single value has no key below its container, so the path is used as it is.
    return dataCorrupted({container.codingPath(), std::move(debugDescription)});
}

std::string invalidRawValueText(const std::type_info& type, ScalarKind rawKind, std::string_view rawText) {
    // In "app::Filter::Mode" the last "::" stands at 11, so 13 characters are removed and "Mode"
    // remains. A name without "::" stays whole.
    std::string name = codingTypeName(type);
    // The type's own name, without namespaces and enclosing classes.
    if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    // With an Int64 value of 7 this reads "Cannot initialize Mode from invalid Int64 value 7".
    return "Cannot initialize " + name + " from invalid " + std::string(scalarKindName(rawKind)) + " value " +
           std::string(rawText);
}

namespace coding_detail {

namespace {
template <class I>
std::optional<I> parseDecimal(std::string_view text) {
    // from_chars does not accept a leading plus, so one is removed here: "+7" gives 7. A lone "+"
    // is then empty and "++7" still starts with a plus, so the next line refuses both.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    I value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error code covers text without digits and values outside the range of I; the end pointer
    // covers leftovers, as in "12a".
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
}  // namespace

// Accepts a minus sign, so "-5" gives -5.
std::optional<std::int64_t> parseSignedKey(std::string_view text) {
    return parseDecimal<std::int64_t>(text);
}
std::optional<std::uint64_t> parseUnsignedKey(std::string_view text) {
    // from_chars takes a minus sign only for signed types, so "-5" gives nothing here.
    return parseDecimal<std::uint64_t>(text);
}

void throwIntegerKeyMismatch(const CodingPath& containerPath, const CodingKey& key, ScalarKind kind) {
    CodingPath path = containerPath;
    // The offending key is added so that the path names the entry and not just its container. For
    // int32 the message reads "Expected Int32 key but found String key instead."
    path.push_back(key);
    throw DecodingError::typeMismatch(std::string(scalarKindName(kind)),
                                      {std::move(path), "Expected " + std::string(scalarKindName(kind)) +
                                                            " key but found String key instead."});
}

// Concerns maps laid out as a flat run of keys and values: in k1, v1, k2 the last key has no
// value. No element exists to point at, so the path stops at the container.
void throwMissingMapValue(const UnkeyedDecodingContainer& container) {
    throw DecodingError::dataCorrupted(
        {container.codingPath(), "Unkeyed container reached end before value in key-value pair."});
}

}  // namespace coding_detail

// A date is written as one bare number, with no key around it. The decoder below reads that same
// form, so the two must change together.
void Coding<Date>::encode(const Date& value, Encoder& encoder) {
    encoder.singleValueContainer().encode(value.timeIntervalSinceReferenceDate());
}

Date Coding<Date>::decode(Decoder& decoder) {
    // Nothing is caught here, so an error from reading the number reaches the caller unchanged.
    return Date::sinceReferenceDate(decoder.singleValueContainer().decode<double>());
}

}  // namespace kestovar
