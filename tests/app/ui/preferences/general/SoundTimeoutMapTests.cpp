// The quiet-time slider's map: positions to times and labels, stored times to
// positions, and the explanation under the slider.
#include <gtest/gtest.h>

#include <QAccessible>

#include "app/ui/preferences/general/SoundTimeoutMap.h"
#include "app/ui/preferences/general/SoundTimeoutSlider.h"

namespace kestovar::ui::test {
namespace {

// Checks the table behind the quiet-time slider from both sides. Positions 0 to 7 give a number of
// seconds and a label, and a stored number of seconds gives the position that shows it. The help
// text is built from the seconds and the label, and the last test runs the same map through the
// real slider and its accessibility interface.
struct PositionCase {
    int position;
    std::int64_t seconds;
    const char* label;
};

class TimeoutPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(TimeoutPositionTest, APositionStandsForItsTimeAndLabel) {
    EXPECT_EQ(soundTimeoutSeconds(GetParam().position), GetParam().seconds);
    EXPECT_EQ(soundTimeoutLabel(GetParam().position), GetParam().label);
}

// Position 7 is the last real one and already means -1. The neighbours 8 and -1 lie outside the
// slider: they give -1 as well, but an empty label.
INSTANTIATE_TEST_SUITE_P(Positions, TimeoutPositionTest,
                         ::testing::Values(PositionCase{0, 60, "1 minute"}, PositionCase{1, 180, "3 minutes"},
                                           PositionCase{2, 300, "5 minutes"}, PositionCase{3, 600, "10 minutes"},
                                           PositionCase{4, 1800, "30 minutes"}, PositionCase{5, 3600, "1 hour"},
                                           PositionCase{6, 10800, "3 hours"}, PositionCase{7, -1, "Only once"},
                                           PositionCase{8, -1, ""}, PositionCase{-1, -1, ""}));

struct StoredCase {
    std::int64_t stored;
    int position;
};

class TimeoutStoredTest : public ::testing::TestWithParam<StoredCase> {};

// A stored time goes to the longest step that is not above it: 179 stays at position 0 (60 s), 180
// reaches position 1, and 700 stays at position 3 (600 s).
TEST_P(TimeoutStoredTest, AStoredTimeShowsAtItsPosition) {
    EXPECT_EQ(soundTimeoutPosition(GetParam().stored), GetParam().position) << GetParam().stored;
}

// The ends are clamped: 1 to 59 go up to position 0, anything past 10800 stays at position 6, and
// zero or less goes to position 7.
INSTANTIATE_TEST_SUITE_P(
    Stored, TimeoutStoredTest,
    ::testing::Values(StoredCase{-1, 7}, StoredCase{-600, 7},
                      // Below a second the notifications signal once: not "3 hours".
                      StoredCase{0, 7},
                      // A few seconds are closest to the shortest time, not the longest.
                      StoredCase{1, 0}, StoredCase{59, 0}, StoredCase{60, 0}, StoredCase{179, 0}, StoredCase{180, 1},
                      StoredCase{600, 3}, StoredCase{700, 3}, StoredCase{1800, 4}, StoredCase{3599, 4},
                      StoredCase{3600, 5}, StoredCase{10800, 6}, StoredCase{1000000, 6}));

TEST(TimeoutHelpText, OnceOrTheTimeItWaits) {
    EXPECT_EQ(soundTimeoutHelpText(-1, "Only once"), "A blocked application will only be signalled once per session");
    // For zero or less the label plays no part, so an empty one still gives a full sentence.
    EXPECT_EQ(soundTimeoutHelpText(0, ""), "A blocked application will only be signalled once per session");
    EXPECT_EQ(soundTimeoutHelpText(1800, "30 minutes"),
              "A blocked application won't be signalled until 30 minutes after last notification");
}

TEST(SoundTimeoutSliderWidget, ReadsWritesAndTellsScreenReadersItsLabel) {
    SoundTimeoutSlider slider;
    // A new slider starts at "Only once"; a plain QSlider would start at 0, which here means one
    // minute.
    EXPECT_EQ(slider.timeoutValue(), -1);
    slider.setTimeoutValue(700);
    EXPECT_EQ(slider.value(), 3);
    // Reading back gives the step's own time, so 700 comes back as 600. Code that must keep the
    // exact number cannot take it from the slider.
    EXPECT_EQ(slider.timeoutValue(), 600);
    // A value the slider already shows moves nothing.
    slider.setValue(4);
    slider.setTimeoutValue(1800);
    EXPECT_EQ(slider.value(), 4);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&slider);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("30 minutes"));
    ASSERT_NE(accessible->valueInterface(), nullptr);
    // The accessible value is set as a position, not as seconds: 5 is the one-hour step, hence
    // 3600.
    accessible->valueInterface()->setCurrentValue(5);
    EXPECT_EQ(slider.timeoutValue(), 3600);
}

}  // namespace
}  // namespace kestovar::ui::test
