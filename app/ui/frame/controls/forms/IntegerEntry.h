#pragma once
// Whole-number entry, keystroke by keystroke: a text is acceptable when it is
// a signed 64-bit number within the bounds, intermediate while more digits
// could still bring it within them (so "1" may become "10" with a minimum of
// 7, and "-" may become "-5"), and invalid otherwise. Only text that is not a
// number at all (letters, blanks, out of the 64-bit range) asks for a beep.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestovar::ui {

enum class IntegerEntry { acceptable, intermediate, invalid };

struct IntegerEntryCheck {
    IntegerEntry entry = IntegerEntry::invalid;
    bool beep = false;
    bool operator==(const IntegerEntryCheck&) const = default;
};

// An optional sign, then base-10 digits and nothing else, within int64.
std::optional<std::int64_t> parseInt64(std::string_view text);

IntegerEntryCheck checkIntegerEntry(std::string_view text, std::optional<std::int64_t> minimum,
                                    std::optional<std::int64_t> maximum);

// The committed value: a number within the bounds, none for anything else.
std::optional<std::int64_t> committedInteger(std::string_view text, std::optional<std::int64_t> minimum,
                                             std::optional<std::int64_t> maximum);

}  // namespace kestovar::ui
