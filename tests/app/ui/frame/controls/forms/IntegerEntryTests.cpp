// Whole-number entry: what a keystroke may leave in the field, when it beeps,
// and what a commit accepts.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/frame/controls/forms/IntegerEntry.h"

namespace kestovar::ui {
namespace {

using Bound = std::optional<std::int64_t>;
// Stands for a missing bound in the tables and, in the commit and parse tests, for a missing
// value.
constexpr auto none = std::nullopt;

// One row: the text in the field, the optional bounds, and the verdict and beep expected for them.
// The beep is a field of its own because an invalid entry may be refused with or without one.
struct EntryCase {
    std::string text;
    Bound minimum, maximum;
    IntegerEntry entry;
    bool beep;
};

// Names the failing row in a message, with "-" for a missing bound, since the loop gives every row
// the same source line.
std::string describe(const EntryCase& c) {
    return "\"" + c.text + "\" min " + (c.minimum ? std::to_string(*c.minimum) : "-") + " max " +
           (c.maximum ? std::to_string(*c.maximum) : "-");
}

// An entry is intermediate when it is not acceptable yet but further digits could make it so. With
// bounds 10 to 30, "3" can still become 30, while "4" is too small now and at least 40 with
// another digit, so it is invalid.
TEST(IntegerEntryTest, EachKeystrokeIsJudgedByWhatItCanStillBecome) {
    using E = IntegerEntry;
    // The beep goes with text that is malformed or outside int64, as in "12a" or
    // 9223372036854775808. Text that is a number, or the start of one, but cannot meet the bounds
    // is invalid without a beep. Near the top of the range, 922337203685477580 can still take a 7
    // to reach the maximum, whereas 922337203685477581 would overflow with any further digit.
    const std::vector<EntryCase> cases{
        // No bounds: any int64 in its plain written form.
        {"", none, none, E::acceptable, false},
        {"12", none, none, E::acceptable, false},
        {"+12", none, none, E::acceptable, false},
        {"-5", none, none, E::acceptable, false},
        {"-", none, none, E::intermediate, false},
        {"+", none, none, E::intermediate, false},
        {"12a", none, none, E::invalid, true},
        {" 5", none, none, E::invalid, true},
        {"5 ", none, none, E::invalid, true},
        {"1.5", none, none, E::invalid, true},
        {"--5", none, none, E::invalid, true},
        {"9223372036854775807", none, none, E::acceptable, false},
        {"9223372036854775808", none, none, E::invalid, true},
        {"-9223372036854775808", none, none, E::acceptable, false},
        {"-9223372036854775809", none, none, E::invalid, true},
        {"123456789012345678901234", none, none, E::invalid, true},
        // A minimum: numbers below it may still grow into it.
        {"1", 7, none, E::intermediate, false},
        {"10", 7, none, E::acceptable, false},
        {"7", 7, none, E::acceptable, false},
        {"6", 7, none, E::intermediate, false},
        {"0", 1, none, E::invalid, false},
        {"-5", 7, none, E::invalid, false},
        {"-", 7, none, E::invalid, false},
        {"-", 0, none, E::intermediate, false},  // "-0" is zero
        {"-", 1, none, E::invalid, false},
        // A maximum: more digits only make a positive number larger.
        {"30", none, 30, E::acceptable, false},
        {"31", none, 30, E::invalid, false},
        {"3", 10, 30, E::intermediate, false},
        {"4", 10, 30, E::invalid, false},
        // Negative ranges: more digits make the number smaller.
        {"-12", -100, -10, E::acceptable, false},
        {"-1", -100, -10, E::intermediate, false},
        {"-5", -100, -10, E::intermediate, false},
        {"-200", -100, none, E::invalid, false},
        {"5", none, -10, E::invalid, false},
        // Near the ends of int64.
        {"922337203685477580", std::numeric_limits<std::int64_t>::max(), none, E::intermediate, false},
        {"922337203685477581", std::numeric_limits<std::int64_t>::max(), none, E::invalid, false},
        {"-922337203685477580", none, std::numeric_limits<std::int64_t>::min(), E::intermediate, false},
    };
    for (const auto& c : cases) {
        const auto check = checkIntegerEntry(c.text, c.minimum, c.maximum);
        EXPECT_EQ(check.entry, c.entry) << describe(c);
        EXPECT_EQ(check.beep, c.beep) << describe(c);
    }
}

// A commit is stricter than a keystroke: "1" with minimum 7 may stay in the field while typing,
// yet commits nothing.
TEST(IntegerEntryTest, OnlyANumberWithinTheBoundsIsCommitted) {
    struct Case {
        std::string text;
        Bound minimum, maximum;
        std::optional<std::int64_t> value;
    };
    // Both bounds are inclusive at the edge tested: 30 passes a maximum of 30 and 31 does not.
    // Empty text and a lone sign give no value rather than zero.
    const std::vector<Case> cases{
        {"10", 7, none, 10}, {"1", 7, none, none},  {"-5", 7, none, none},   {"-5", none, none, -5},
        {"", none, none, none}, {"-", none, none, none}, {"31", 1, 30, none}, {"30", 1, 30, 30},
        {"9223372036854775808", none, none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(committedInteger(c.text, c.minimum, c.maximum), c.value) << c.text;
    }
}

// Leading zeros are plain decimal, so "0042" is 42 and not octal.
TEST(IntegerEntryTest, ParsingAcceptsOnlyASignAndDigitsWithinInt64) {
    EXPECT_EQ(parseInt64("0042"), 42);
    EXPECT_EQ(parseInt64("-0"), 0);
    EXPECT_EQ(parseInt64("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // The list includes a digit from outside ASCII and a number with a trailing newline; both must
    // fail as a whole instead of yielding the part that parses.
    for (const char* bad : {"", "-", "+", "0x10", "1e3", "٣", "12\n"}) {
        EXPECT_EQ(parseInt64(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace kestovar::ui
