#pragma once
// Text that came from outside the program (a bus caller's names, a
// notification server's answer, names read from files) as one field of a log
// line: it can neither start a line of its own nor make a line of any length.
// Control characters, backslashes, bytes that are not UTF-8 and the Unicode
// line separators and direction overrides are written as escapes; what lies
// past the bound is left out and counted.
//
//     log_.info("Setting profile to {}", outside(name));
#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kestovar {

// Bytes of the original text that one field shows at most.
inline constexpr std::size_t kOutsideTextLimit = 200;

// The escaped text, cut after `limit` bytes of the original (never inside a
// character) and then followed by "…(N more bytes)".
std::string escapedOutsideText(std::string_view text, std::size_t limit = kOutsideTextLimit);

struct OutsideText {
    std::string_view text;
};
// The view must live until the line is formatted (the log call's own expression).
inline OutsideText outside(std::string_view text) { return OutsideText{text}; }

}  // namespace kestovar

template <>
struct fmt::formatter<kestovar::OutsideText> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const kestovar::OutsideText& value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(kestovar::escapedOutsideText(value.text), ctx);
    }
};
