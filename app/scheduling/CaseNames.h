#pragma once
// Enumerations whose stored or logged form is the case name. The names are
// listed in the order of the cases, which are numbered from 0.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestovar {

template <typename Enum, std::size_t N>
std::string_view caseName(const std::array<std::string_view, N>& names, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view{};
}

// Exact match only: another spelling or case gives no value.
template <typename Enum, std::size_t N>
std::optional<Enum> caseNamed(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace kestovar
