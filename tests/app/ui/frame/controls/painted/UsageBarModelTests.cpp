// The usage bar's level, fill width and captions, without a widget. Text is
// measured at 6 points a character and amounts are plain numbers, so every
// expected caption can be worked out by hand.
#include <gtest/gtest.h>

#include "app/ui/frame/controls/painted/UsageBarModel.h"

namespace kestovar::ui {
namespace {

const TextWidth sixPerCharacter = [](const QString& text) { return 6.0 * text.size(); };
const ByteText plainNumber = [](std::int64_t bytes) { return QString::number(bytes); };

UsageBarValues scale(std::int64_t min, std::int64_t max, std::int64_t progress) {
    UsageBarValues values;
    values.min = min;
    values.max = max;
    values.progress = progress;
    return values;
}

struct WidthCase {
    const char* name;
    UsageBarValues values;
    double width;
};

TEST(UsageBarModelTest, FillWidthCountsFromMinAndIsHeldToTheTrack) {
    const WidthCase cases[] = {
        {"half of 0..100", scale(0, 100, 50), 100},
        {"at a min above zero the fill is empty", scale(100, 200, 100), 0},
        {"half of 100..200", scale(100, 200, 150), 100},
        {"a tenth of 1000..2000", scale(1000, 2000, 1100), 20},
        {"below min", scale(100, 200, 50), 0},
        {"beyond max fills the track", scale(100, 200, 250), 200},
        {"max equal to min is empty", scale(100, 100, 100), 0},
        {"max below min is empty", scale(200, 100, 150), 0},
        {"the whole int64 range does not overflow", scale(INT64_MIN, INT64_MAX, 0), 100},
    };
    for (const WidthCase& c : cases) {
        EXPECT_NEAR(usageFillWidth(c.values, 200), c.width, 1e-6) << c.name;
    }
}

struct CaptionCase {
    const char* name;
    UsageBarValues values;
    QString used;
    QString remaining;
};

TEST(UsageBarModelTest, CaptionsTakeTheLongestFormThatFitsAndAreEmptyWhenNoneDoes) {
    // Track 200 wide: the used caption gets fill - 10, the remaining one 200 - fill - 5.
    const CaptionCase cases[] = {
        // Fill 180: the used side is larger and may start long; the remaining side gets 15 points.
        {"mostly used", scale(0, 1000, 900), "900 used this cycle", ""},
        // At a tie only the remaining side may start long; at 114 points it does not fit 95.
        {"half used", scale(0, 1000, 500), "500 used", "500 left"},
        // Fill 20 on a scale from 1000: only the empty used caption fits into 10 points.
        {"min above zero, a tenth used", scale(1000, 2000, 1100), "", "900 left"},
        // Fill 100 on a scale from 1000: "1500 used" (54) fits 90, the long form does not.
        {"min above zero, half used", scale(1000, 2000, 1500), "1500 used", "500 left"},
        // A fill under 10 points fits no caption at all, not even the empty one.
        {"nothing used", scale(0, 1000, 0), "", "1000 left this cycle"},
        // Beyond max the remaining side has no room (negative width).
        {"over the allowance", scale(0, 1000, 1200), "1200 used this cycle", ""},
    };
    for (const CaptionCase& c : cases) {
        const UsageCaptions captions = usageCaptions(c.values, 200, sixPerCharacter, plainNumber);
        EXPECT_EQ(captions.used, c.used) << c.name;
        EXPECT_EQ(captions.remaining, c.remaining) << c.name;
    }
}

TEST(UsageBarModelTest, FittingCaptionStartsAtTheGivenCandidate) {
    const QStringList formats = usedCaptionFormats();
    ASSERT_EQ(formats.size(), 4);
    EXPECT_EQ(fittingCaption(formats, 0, "7", 1000, sixPerCharacter), "7 used this cycle");
    EXPECT_EQ(fittingCaption(formats, 1, "7", 1000, sixPerCharacter), "7 used");
    EXPECT_EQ(fittingCaption(formats, 0, "7", 6, sixPerCharacter), "7");
    EXPECT_EQ(fittingCaption(formats, 0, "7", 0, sixPerCharacter), "");
    EXPECT_TRUE(fittingCaption(formats, 0, "7", -1, sixPerCharacter).isNull());
}

struct LevelCase {
    std::int64_t progress, warning, alarm;
    UsageLevel level;
};

TEST(UsageBarModelTest, LevelsTurnOnAtTheirMarksAndTheAlarmWins) {
    const LevelCase cases[] = {
        {79, 80, 90, UsageLevel::normal},  {80, 80, 90, UsageLevel::warning}, {89, 80, 90, UsageLevel::warning},
        {90, 80, 90, UsageLevel::alarm},   {95, 95, 90, UsageLevel::alarm},   {500, 0, -1, UsageLevel::normal},
        {500, -1, 0, UsageLevel::normal},  {1, 1, -1, UsageLevel::warning},
    };
    for (const LevelCase& c : cases) {
        UsageBarValues values = scale(0, 100, c.progress);
        values.warning = c.warning;
        values.alarm = c.alarm;
        EXPECT_EQ(usageLevel(values), c.level) << c.progress << " " << c.warning << " " << c.alarm;
    }
}

TEST(UsageBarModelTest, AccessibilityDescriptionNamesUsedAndRemaining) {
    EXPECT_EQ(usageAccessibilityDescription(scale(0, 1000, 300), plainNumber), "300 used, 700 remaining this cycle");
    // An amount that itself looked like a placeholder would not be filled again.
    const ByteText placeholder = [](std::int64_t) { return QStringLiteral("%@"); };
    EXPECT_EQ(usageAccessibilityDescription(scale(0, 1, 0), placeholder), "%@ used, %@ remaining this cycle");
}

}  // namespace
}  // namespace kestovar::ui
