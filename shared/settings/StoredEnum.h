#pragma once
// Enumerations whose raw values are stored in user defaults. Each one states
// its range of raw values; a raw value outside it names no case.
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace kestovar {

// The lowest and highest raw value of a stored enumeration.
struct RawValueRange {
    std::int64_t first;
    std::int64_t last;
};

// Specialised per enumeration: template <> inline constexpr RawValueRange storedEnumRange<E>{first, last};
template <typename E>
inline constexpr std::optional<RawValueRange> storedEnumRange = std::nullopt;

template <typename E>
concept StoredEnum = std::is_enum_v<E> && std::same_as<std::remove_cv_t<decltype(storedEnumRange<E>)>, RawValueRange>;

template <StoredEnum E>
constexpr std::int64_t rawValue(E value) {
    return static_cast<std::int64_t>(value);
}

// The case that `raw` names, or absent.
template <StoredEnum E>
constexpr std::optional<E> enumFromRawValue(std::int64_t raw) {
    if (raw < storedEnumRange<E>.first || raw > storedEnumRange<E>.last) return std::nullopt;
    return static_cast<E>(raw);
}

}  // namespace kestovar
