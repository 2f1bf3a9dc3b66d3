#pragma once
// Reads a whole text as a decimal integer: an optional "+" or "-", then at
// least one digit and nothing else, within signed 64 bits. Absent otherwise.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestovar {

inline std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
    std::string_view digits = text;
    if (!text.empty() && text.front() == '+')
        text = digits = text.substr(1);  // from_chars takes no "+"; digits must follow it
    else if (!text.empty() && text.front() == '-')
        digits = text.substr(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kestovar
