// The pie's and the bar's shared fraction: from min, held to [0, 1].
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/ui/frame/controls/painted/ActivityIndicator.h"
#include "app/ui/frame/controls/painted/ClampedFraction.h"

namespace kestovar::ui {
namespace {

// Runs tables of value, min and max through the shared fraction and then through the rule that
// decides whether the pie is drawn at all. The two steps are checked separately because a fraction
// of 0.05 is a valid result that still leaves the pie blank.
struct PieCase {
    const char* name;
    double value, min, max;
    double fraction;
    bool drawn;
};

TEST(PieFractionTest, FractionCountsFromMinIsHeldToTheRangeAndBlankUpToFivePercent) {
    const PieCase cases[] = {
        {"zero", 0, 0, 100, 0, false},
        {"five percent stays blank", 5, 0, 100, 0.05, false},
        {"just above five percent draws", 6, 0, 100, 0.06, true},
        {"full", 100, 0, 100, 1, true},
        {"beyond max stays a full disc", 250, 0, 100, 1, true},
        {"below min is nothing", -20, 0, 100, 0, false},
        {"min above zero: at min nothing is done", 50, 50, 150, 0, false},
        {"min above zero: half way", 100, 50, 150, 0.5, true},
        {"max equal to min is an empty scale", 7, 7, 7, 0, false},
        {"inverted range is an empty scale", 5, 10, 0, 0, false},
    };
    for (const PieCase& c : cases) {
        // For example, 100 on a scale from 50 to 150 gives (100 − 50) / (150 − 50) = 0.5.
        EXPECT_DOUBLE_EQ(pieFraction(c.value, c.min, c.max), c.fraction) << c.name;
        EXPECT_EQ(pieIsDrawn(pieFraction(c.value, c.min, c.max)), c.drawn) << c.name;
    }
}

// NaN fails every ordered comparison, so simple bounds checks can let it through. Both a NaN value
// and a NaN max must end as 0.
TEST(PieFractionTest, NotANumberCountsAsNothingDone) {
    EXPECT_EQ(clampedFraction(std::numeric_limits<double>::quiet_NaN(), 0, 1), 0);
    EXPECT_EQ(clampedFraction(0.5, 0, std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace kestovar::ui
