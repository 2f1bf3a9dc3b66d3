#pragma once
// How each value type of a settings key is stored as a property-list value,
// and read back: `fromStored` answers absent for a stored value of the wrong
// kind (or a raw value that names no case), so that the key's default applies.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Date.h"
#include "platform/defaults/PlistValue.h"
#include "shared/settings/Rect.h"
#include "shared/settings/StoredEnum.h"
#include "shared/util/Version.h"

namespace kestovar {

template <typename T>
struct DefaultsValue;

template <>
struct DefaultsValue<bool> {
    static PlistValue toStored(bool v) { return v; }
    static std::optional<bool> fromStored(const PlistValue& v) { return v.boolValue(); }
};

template <>
struct DefaultsValue<std::int64_t> {
    static PlistValue toStored(std::int64_t v) { return v; }
    static std::optional<std::int64_t> fromStored(const PlistValue& v) { return v.integerValue(); }
};

template <>
struct DefaultsValue<std::string> {
    static PlistValue toStored(const std::string& v) { return v; }
    static std::optional<std::string> fromStored(const PlistValue& v) { return v.stringValue(); }
};

template <>
struct DefaultsValue<Date> {
    static PlistValue toStored(Date v) { return v; }
    static std::optional<Date> fromStored(const PlistValue& v) { return v.dateValue(); }
};

// A version is kept as its text, "1.2.3-beta".
template <>
struct DefaultsValue<Version> {
    static PlistValue toStored(const Version& v) { return v.description(); }
    static std::optional<Version> fromStored(const PlistValue& v) {
        const std::string* text = v.stringPtr();
        if (!text) return std::nullopt;
        return Version::fromString(*text);
    }
};

// A rectangle is kept as a dictionary of four numbers: x, y, width, height.
template <>
struct DefaultsValue<Rect> {
    static PlistValue toStored(const Rect& r) {
        return PlistDictionary{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
    }
    static std::optional<Rect> fromStored(const PlistValue& v) {
        auto number = [&v](std::string_view name) -> std::optional<double> {
            const PlistValue* field = v.find(name);
            return field ? field->doubleValue() : std::nullopt;
        };
        auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
        if (!x || !y || !width || !height) return std::nullopt;
        return Rect{*x, *y, *width, *height};
    }
};

// Enumerations are kept as their raw value.
template <StoredEnum E>
struct DefaultsValue<E> {
    static PlistValue toStored(E v) { return rawValue(v); }
    static std::optional<E> fromStored(const PlistValue& v) {
        auto raw = v.integerValue();
        return raw ? enumFromRawValue<E>(*raw) : std::nullopt;
    }
};

// A value that may be absent: nothing is stored while it is absent.
template <typename T>
struct DefaultsValue<std::optional<T>> {
    static std::optional<PlistValue> toStored(const std::optional<T>& v) {
        if (!v) return std::nullopt;
        return DefaultsValue<T>::toStored(*v);
    }
    static std::optional<std::optional<T>> fromStored(const PlistValue& v) {
        auto value = DefaultsValue<T>::fromStored(v);
        if (!value) return std::nullopt;
        return std::optional<T>(std::move(*value));
    }
};

}  // namespace kestovar
