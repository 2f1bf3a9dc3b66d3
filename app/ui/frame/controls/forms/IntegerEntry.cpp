/*
 * Judges the text of a whole-number field as it is typed and reads its value when committed.
 * numberForm() splits off the sign, magnitude() evaluates the digits, and reachable() tells
 * whether further digits can lead into the bounds. checkIntegerEntry() combines them for a
 * keystroke, while committedInteger() accepts just a finished number within the bounds. The
 * arithmetic is done in 128 bits, so values can pass the int64 limits before being compared with
 * them.
 */
#include "app/ui/frame/controls/forms/IntegerEntry.h"

#include <algorithm>
#include <limits>

namespace kestovar::ui {
namespace {

using Wide = __int128;

constexpr Wide int64Min = std::numeric_limits<std::int64_t>::min();
constexpr Wide int64Max = std::numeric_limits<std::int64_t>::max();
constexpr int maxDigits = 19;

struct NumberForm {
    bool negative = false;
    // A view into the caller's text, empty for a bare sign; it must not outlive that text.
    std::string_view digits;
};

// Sign and digits, or none when anything else is in the text.
std::optional<NumberForm> numberForm(std::string_view text) {
    NumberForm form;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        form.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    form.digits = text;
    return form;
}

// The value of the digits, or none past 19 digits.
std::optional<Wide> magnitude(std::string_view digits) {
    if (digits.size() > maxDigits + 1) return std::nullopt;
    Wide value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

Wide power10(int k) {
    Wide value = 1;
    while (k-- > 0) value *= 10;
    return value;
}

// Whether typing more digits after the text can reach a value in [low, high].
bool reachable(const NumberForm& form, Wide low, Wide high) {
    // A leading zero ends the number: "07" is not a way to type 7.
    if (!form.digits.empty() && form.digits.front() == '0') return false;
    // The magnitude has a value here, because checkIntegerEntry() has already parsed any digits as
    // an int64.
    const Wide base = form.digits.empty() ? 0 : *magnitude(form.digits);
    for (int k = 1; k + static_cast<int>(form.digits.size()) <= maxDigits; ++k) {
        // With k more digits, base becomes anything from base * 10^k to base * 10^k + 10^k - 1:
        // "12" with two more spans 1200 to 1299, which meets a minimum of 1250.
        Wide lowest = base * power10(k);
        // With nothing typed yet, a number of k digits starts at 10^(k-1), so two digits span 10
        // to 99; one digit still starts at 0.
        if (form.digits.empty() && k > 1) lowest = power10(k - 1);
        const Wide highest = base * power10(k) + power10(k) - 1;
        // A minus sign mirrors the span: 10 to 19 becomes -19 to -10, so the ends swap.
        const Wide from = form.negative ? -highest : lowest;
        const Wide to = form.negative ? -lowest : highest;
        if (from <= high && to >= low) return true;
    }
    return false;
}

}  // namespace

std::optional<std::int64_t> parseInt64(std::string_view text) {
    const auto form = numberForm(text);
    if (!form || form->digits.empty()) return std::nullopt;
    const auto value = magnitude(form->digits);
    if (!value) return std::nullopt;
    // Applying the sign before the range check admits the int64 minimum, whose magnitude is one
    // above the maximum.
    const Wide signedValue = form->negative ? -*value : *value;
    if (signedValue < int64Min || signedValue > int64Max) return std::nullopt;
    return static_cast<std::int64_t>(signedValue);
}

IntegerEntryCheck checkIntegerEntry(std::string_view text, std::optional<std::int64_t> minimum,
                                    std::optional<std::int64_t> maximum) {
    // An empty field passes whatever the bounds, though committedInteger() gives no value for it.
    if (text.empty()) return {IntegerEntry::acceptable, false};
    const auto form = numberForm(text);
    if (!form) return {IntegerEntry::invalid, true};
    const Wide low = minimum.value_or(std::numeric_limits<std::int64_t>::min());
    const Wide high = maximum.value_or(std::numeric_limits<std::int64_t>::max());
    if (!form->digits.empty()) {
        const auto value = parseInt64(text);
        if (!value) return {IntegerEntry::invalid, true};
        if (*value >= low && *value <= high) return {IntegerEntry::acceptable, false};
    }
    // Reached by a bare sign or an int64 outside the bounds, hence no beep: with bounds 7 to 50,
    // "60" is refused silently.
    return {reachable(*form, low, high) ? IntegerEntry::intermediate : IntegerEntry::invalid, false};
}

std::optional<std::int64_t> committedInteger(std::string_view text, std::optional<std::int64_t> minimum,
                                             std::optional<std::int64_t> maximum) {
    const auto value = parseInt64(text);
    if (!value || (minimum && *value < *minimum) || (maximum && *value > *maximum)) return std::nullopt;
    return value;
}

}  // namespace kestovar::ui
