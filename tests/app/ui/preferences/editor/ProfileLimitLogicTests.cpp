/*
 * Pins down the arithmetic and wording behind a traffic limit: typed amounts to byte counts and
 * back, percentages to fractions and back, the reset day across a change of rule type, and the
 * sentence that describes the rule. Most tests walk a table of cases and stream the input into the
 * failure message, so a failing row can be told apart. The reset-day test is different: one
 * variable carries a day from call to call, so its calls only make sense in the order written.
 */
#include "app/ui/preferences/editor/ProfileLimitLogic.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/calendar/ResetPeriods.h"

namespace kestovar::ui {
namespace {

constexpr std::int64_t kLimitLogicMax = std::numeric_limits<std::int64_t>::max();

// Two outcomes must stay distinct. An amount too large for 64 bits saturates at the maximum, while
// text that is no plain non-negative number gives no value at all, so "0" (a real limit of zero
// bytes) is never confused with "" or "-5".
TEST(ProfileLimitLogic, TypedAmountsBecomeBytesWithinRange) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        const char* text;
        // Unit 0 counts in steps of 10^6 bytes and unit 1 in steps of 10^9, both decimal: "2.5" in
        // unit 1 is 2,500,000,000.
        int unit;
        // Decides the decimal separator: "2,5" read as German equals "2.5" read as English.
        QLocale locale;
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {"5", 0, english, 5'000'000},
        {"5", 1, english, 5'000'000'000},
        {"2.5", 1, english, 2'500'000'000},
        {"2,5", 1, german, 2'500'000'000},
        {"999.999999", 0, english, 999'999'999},
        {".5", 0, english, 500'000},
        {"0", 0, english, 0},
        {" 7 ", 0, english, 7'000'000},
        {"0.0000001", 0, english, 0},  // below one byte
        {"9223372036.854775807", 1, english, kLimitLogicMax},
        {"9223372036.854775808", 1, english, kLimitLogicMax},
        {"9223372037", 1, english, kLimitLogicMax},
        {"99999999999999999999999", 0, english, kLimitLogicMax},
        {"-5", 0, english, std::nullopt},
        {"", 0, english, std::nullopt},
        {".", 0, english, std::nullopt},
        {"1.2.3", 0, english, std::nullopt},
        {"1e9", 0, english, std::nullopt},
        {"nan", 1, english, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limitBytesFromText(QString::fromLatin1(c.text), c.unit, c.locale), c.bytes) << c.text;
    }
}

// The unit switches at exactly 10^9 bytes: 999,999,999 is still shown in unit 0, one byte more
// becomes "1" in unit 1. The largest count needs all 19 digits, more than a double can hold, and
// that text parses back to the same count in the first test.
TEST(ProfileLimitLogic, TheUnitFollowsTheLimitAndTheTextIsExact) {
    const struct {
        std::int64_t bytes;
        int unit;
        const char* text;
    } cases[] = {
        {0, 0, "0"},
        {999'999'999, 0, "999.999999"},
        {1'000'000'000, 1, "1"},
        {2'500'000'000, 1, "2.5"},
        {kLimitLogicMax, 1, "9223372036.854775807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limitUnitForBytes(c.bytes), c.unit) << c.bytes;
        EXPECT_EQ(limitAmountText(c.bytes, c.unit), QString::fromLatin1(c.text)) << c.bytes;
    }
}

// Acceptable here does not mean that there is an amount: "" and "." pass the validator, yet
// limitBytesFromText gives no value for either.
TEST(ProfileLimitLogic, TheValidatorRefusesSignsAndLetters) {
    LimitAmountValidator validator;
    // Fixed so that the outcome for "1.5" does not hang on the default locale of the machine
    // running the test.
    validator.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        const char* text;
        QValidator::State state;
    } cases[] = {
        {"12", QValidator::Acceptable}, {"1.5", QValidator::Acceptable}, {"", QValidator::Acceptable},
        {".", QValidator::Acceptable}, {"-1", QValidator::Invalid},     {"+1", QValidator::Invalid},
        {"1.2.", QValidator::Invalid},   {"1e3", QValidator::Invalid},    {"1 000", QValidator::Invalid},
    };
    for (const auto& c : cases) {
        QString text = QString::fromLatin1(c.text);
        // validate() takes the text and the cursor by non-const reference, so both need to be
        // variables; the cursor sits at the end, as after typing.
        int position = static_cast<int>(text.size());
        EXPECT_EQ(validator.validate(text, position), c.state) << c.text;
    }
}

// Rounding must not go to whole percents, since 0.995 has to stay 99.5. Input outside the range is
// clamped on both sides: 1.7 gives 100 and 140 percent gives 1.
TEST(ProfileLimitLogic, PercentsRoundAndFractionsStayWithinOne) {
    EXPECT_DOUBLE_EQ(percentFromFraction(0.29), 29.0);
    EXPECT_DOUBLE_EQ(percentFromFraction(fractionFromPercent(29.0)), 29.0);
    EXPECT_DOUBLE_EQ(percentFromFraction(0.57), 57.0);
    EXPECT_DOUBLE_EQ(percentFromFraction(0.995), 99.5);
    EXPECT_DOUBLE_EQ(percentFromFraction(1.7), 100.0);
    EXPECT_DOUBLE_EQ(percentFromFraction(-0.2), 0.0);
    EXPECT_DOUBLE_EQ(fractionFromPercent(140), 1.0);
    EXPECT_DOUBLE_EQ(fractionFromPercent(-3), 0.0);
    // NaN compares false with everything, so a plain clamp would let it through; it has to end up
    // as 0.
    EXPECT_DOUBLE_EQ(fractionFromPercent(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(ProfileLimitLogic, AMonthDayWaitsWhileTheRuleIsWeekly) {
    constexpr int weekly = static_cast<int>(ResetType::weekly);
    constexpr int monthly = static_cast<int>(ResetType::monthly);
    // In-out state of resetDayAfterTypeChange: -1 means that no month day is waiting.
    int putAside = -1;
    // Day 15 is no weekday, so the weekly rule starts at 1 and 15 is parked. Going back to monthly
    // returns 15 in place of the 1 passed in and empties the slot.
    EXPECT_EQ(resetDayAfterTypeChange(weekly, 15, putAside), 1);
    EXPECT_EQ(putAside, 15);
    EXPECT_EQ(resetDayAfterTypeChange(monthly, 1, putAside), 15);
    EXPECT_EQ(putAside, -1);
    // 3 is a valid weekday as it stands, so it is kept and nothing is parked.
    EXPECT_EQ(resetDayAfterTypeChange(weekly, 3, putAside), 3);
    EXPECT_EQ(putAside, -1);
    // Out-of-range days come back in range.
    EXPECT_EQ(resetDayAfterTypeChange(monthly, -1, putAside), 1);
    EXPECT_EQ(resetDayAfterTypeChange(monthly, 40, putAside), 31);
    EXPECT_EQ(clampedResetDay(weekly, 0), 1);
}

// Weekdays count from Sunday as 1, which makes 3 Tuesday. A day outside the range of its rule (9
// for a week, 0 for a month) is dropped from the sentence instead of being clamped, and an unknown
// type gives empty text.
TEST(ProfileLimitLogic, TheResetSentenceNamesTheDay) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    Profile profile;
    const struct {
        int type;
        int day;
        const char* text;
    } cases[] = {
        {0, -1, "Never reset"},
        {1, 1, "Traffic will be reset daily at midnight"},
        {2, 1, "Traffic will be reset on Sunday every week"},
        {2, 3, "Traffic will be reset on Tuesday every week"},
        {2, 9, "Traffic will be reset every week"},
        {3, 15, "Traffic will be reset on day 15 every month"},
        {3, 0, "Traffic will be reset every month"},
        {7, 1, ""},
    };
    for (const auto& c : cases) {
        profile.trafficLimitResetType = c.type;
        profile.trafficLimitResetDate = c.day;
        EXPECT_EQ(resetRuleDescription(profile, english), QString::fromLatin1(c.text)) << c.type << " " << c.day;
    }
    profile.trafficLimitResetType = 0;
    // Set only after the loop, because a known reset date replaces the "Never reset" expected in
    // the first row. The timestamp is noon UTC, so the calendar day is the same in zones from
    // UTC-12 to just short of UTC+12.
    profile.resetDate = Date::sinceUnixEpoch(1710936000);  // 2024-03-20
    EXPECT_EQ(resetRuleDescription(profile, english), QStringLiteral("Last reset on 20 Mar 2024"));
}

}  // namespace
}  // namespace kestovar::ui
