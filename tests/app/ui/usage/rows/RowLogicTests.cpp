// The rows' decisions as tables: icon colour controls, the usage bar's share,
// colour and width, the speed colours and the details chevron.
#include "app/ui/usage/rows/RowLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestovar::ui {
namespace {

// One row of the root icon table. The rows are brace-initialised by position, so a field that is
// moved or inserted here silently changes what the entries below mean.
struct IconCase {
    FilterMode session;
    bool globalFilter;
    bool enabled;
    UIMode mode;
    // Compared with == and no tolerance, so the function has to yield these very numbers.
    IconAppearance expected;
};

TEST(RowLogicTest, RootRowIconGreysBlockedAppsWhileFilteringAndEveryAppInLockdown) {
    const IconAppearance full{1.0, 0.0, 1.0};
    const IconAppearance grey{0.0, -0.3, 1.0};
    // Lockdown is decided first: its rows are grey with the global filter on or off, even for an
    // enabled app. Otherwise an app is grey only when the filter is on and the app is disabled.
    // Report mode leaves that choice alone and lowers just the third number to 0.6, for full and
    // grey alike, while liveReport keeps 1.0.
    const IconCase cases[] = {
        {FilterMode::normal, true, true, UIMode::filter, full},
        {FilterMode::normal, true, false, UIMode::filter, grey},
        {FilterMode::normal, false, false, UIMode::monitor, full},  // not filtering: blocked shows in colour
        {FilterMode::lockdown, true, true, UIMode::filter, grey},    // lockdown greys all, allowed or not
        {FilterMode::lockdown, false, true, UIMode::filter, grey},
        {FilterMode::passthrough, true, true, UIMode::filter, full},
        {FilterMode::normal, false, true, UIMode::report, {1.0, 0.0, 0.6}},
        {FilterMode::normal, true, false, UIMode::report, {0.0, -0.3, 0.6}},
        {FilterMode::normal, false, true, UIMode::liveReport, full},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rootRowIconAppearance(c.session, c.globalFilter, c.enabled, c.mode), c.expected)
            << "session " << static_cast<int>(c.session) << " filter " << c.globalFilter << " enabled " << c.enabled
            << " mode " << static_cast<int>(c.mode);
    }
}

// The function takes neither session nor mode, so only the filter with a disabled app gives grey.
TEST(RowLogicTest, DetailsRowIconIgnoresLockdownAndReportMode) {
    // The parentheses around the braced value are needed: the preprocessor would otherwise split
    // the macro's arguments at its commas.
    EXPECT_EQ(bundleRowIconAppearance(true, true), (IconAppearance{1.0, 0.0, 1.0}));
    EXPECT_EQ(bundleRowIconAppearance(true, false), (IconAppearance{0.0, -0.3, 1.0}));
    EXPECT_EQ(bundleRowIconAppearance(false, false), (IconAppearance{1.0, 0.0, 1.0}));
}

// A top of zero or less gives 0.0, which avoids a division by zero and a negative share. The share
// has no upper limit here: 3000 of 1000 stays 3.0, and dynamicBarWidth does the clamping.
TEST(RowLogicTest, UsageFractionIsZeroBelowOneTopByteElseTheShare) {
    struct Case {
        std::int64_t total, top;
        double expected;
    } cases[] = {{500, 0, 0.0}, {0, 0, 0.0}, {10, -5, 0.0}, {250, 1000, 0.25}, {1000, 1000, 1.0}, {1, 1, 1.0},
                 {3000, 1000, 3.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(usageFraction(c.total, c.top), c.expected) << c.total << "/" << c.top;
    }
}

// Only filter mode looks at the enabled flag. Monitor and liveReport colour the bar even for a
// disabled app, and report mode withholds colour even from an enabled one.
TEST(RowLogicTest, BarIsInColourForEnabledAppsWhileFilteringAndNeverInReportMode) {
    struct Case {
        UIMode mode;
        bool enabled, expected;
    } cases[] = {{UIMode::filter, true, true},      {UIMode::filter, false, false},  {UIMode::monitor, false, true},
                 {UIMode::liveReport, false, true}, {UIMode::report, true, false}, {UIMode::report, false, false}};
    for (const auto& c : cases)
        EXPECT_EQ(usageBarInColour(c.mode, c.enabled), c.expected) << static_cast<int>(c.mode) << " " << c.enabled;
}

// The track is width - text - 2 * spacing, here 200 - 40 - 16 = 144, so a progress of 0.5 gives
// 72. The floor of height / 2 is applied last: with width 50 and text 80 the track would be -46,
// and the bar is still 3 wide.
TEST(RowLogicTest, BarWidthIsTheClampedShareOfWhatTheTextLeavesButAtLeastHalfItsHeight) {
    // NaN compares false with everything, so a clamp built on comparisons can let it through; it
    // has to end at the floor like zero progress.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double progress, height, width, text, spacing, expected;
    } cases[] = {
        {0.0, 6, 200, 40, 8, 3},      // nothing used: half the height, not empty
        {-0.5, 6, 200, 40, 8, 3},     // negative counts as nothing
        {nan, 6, 200, 40, 8, 3},
        {1.0, 6, 200, 40, 8, 144},    // the width the text and the two spacings leave
        {2.5, 6, 200, 40, 8, 144},    // clamped
        {0.5, 6, 200, 40, 8, 72},
        {0.5, 6, 200, 0, 8, 92},      // without a title the track is w - 2 spacing
        {1.0, 6, 50, 80, 8, 3},       // a long title: the bar keeps half its height
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(dynamicBarWidth(c.progress, c.height, c.width, c.text, c.spacing), c.expected)
            << c.progress << " " << c.width << " " << c.text;
}

// The two thresholds are independent: from 1 to 1000 the arrow is active while the figure is not
// yet in the primary colour. The pairs 0 and 1, 1000 and 1001 pin both edges.
TEST(RowLogicTest, SpeedsTurnPrimaryFrom1001BytesPerSecondAndArrowsFromOne) {
    struct Case {
        std::int64_t rate;
        bool primary, arrow;
    } cases[] = {{-1, false, false}, {0, false, false}, {1, false, true}, {1000, false, true},
                 {1001, true, true}, {5'000'000, true, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(rateInPrimaryColour(c.rate), c.primary) << c.rate;
        EXPECT_EQ(rateArrowActive(c.rate), c.arrow) << c.rate;
    }
}

TEST(RowLogicTest, RatesAreShownInKilobytesUpToGigabytesAndAnUndefinedRateAsNothing) {
    using P = std::pair<std::string, std::string>;
    // A negative rate yields no value at all, which keeps it distinct from a true zero, shown as
    // "Zero KB".
    EXPECT_EQ(compactRate(-1), std::nullopt);
    EXPECT_EQ(compactRate(0), (P{"Zero", "KB"}));
    EXPECT_EQ(compactRate(1000), (P{"1", "KB"}));
    EXPECT_EQ(compactRate(1001), (P{"1", "KB"}));
    EXPECT_EQ(compactRate(350'000), (P{"350", "KB"}));
    // The unit has to be chosen after rounding: 999.6 KB rounds to 1000 KB, which must read "1
    // MB".
    EXPECT_EQ(compactRate(999'600), (P{"1", "MB"}));
    EXPECT_EQ(compactRate(2'500'000), (P{"2.5", "MB"}));
    EXPECT_EQ(compactRate(3'210'000'000), (P{"3.21", "GB"}));
}

// A lastActivity of 0 means there is nothing to show, but it matters only in the lastActivity
// view; the bandwidth views return their own indication regardless.
TEST(RowLogicTest, IndicationFollowsTheTrafficViewExceptInReportMode) {
    struct Case {
        UIMode mode;
        TrafficViewType view;
        double lastActivity;
        RowIndication expected;
    } cases[] = {
        {UIMode::report, TrafficViewType::bandwidthSeparate, 10, RowIndication::none},
        {UIMode::report, TrafficViewType::lastActivity, 10, RowIndication::none},
        {UIMode::filter, TrafficViewType::lastActivity, 10, RowIndication::lastActivity},
        {UIMode::filter, TrafficViewType::lastActivity, 0, RowIndication::none},
        {UIMode::monitor, TrafficViewType::bandwidthSeparate, 0, RowIndication::bandwidthSeparate},
        {UIMode::liveReport, TrafficViewType::bandwidthCombined, 0, RowIndication::bandwidthCombined},
        {UIMode::filter, TrafficViewType::none, 10, RowIndication::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowIndication(c.mode, c.view, c.lastActivity), c.expected)
            << static_cast<int>(c.mode) << " " << static_cast<int>(c.view);
}

TEST(RowLogicTest, ChevronShowsUnderThePointerOrAlwaysWithAScreenReader) {
    EXPECT_FALSE(detailsButtonVisible(false, false));
    EXPECT_TRUE(detailsButtonVisible(true, false));
    EXPECT_TRUE(detailsButtonVisible(false, true));
    EXPECT_TRUE(detailsButtonVisible(true, true));
}

TEST(RowLogicTest, TooltipNamesTheActionAndGroupsAreRecognised) {
    // The argument is the current state, so the text names the opposite, which is what a click
    // will do.
    EXPECT_EQ(allowToggleTooltip(true), "Click to block internet access");
    EXPECT_EQ(allowToggleTooltip(false), "Click to allow internet access");
    EXPECT_TRUE(isGroupIdentifier("kestovar.group.system"));
    // The group marker counts only at the start of the identifier, so finding "kestovar.group"
    // somewhere inside is not enough.
    EXPECT_FALSE(isGroupIdentifier("org.example.kestovar.group"));
    EXPECT_EQ(flowStatusName(FlowStatus::open), "Open");
    EXPECT_EQ(flowTrafficClassName(FlowTrafficClass::loopback), "Loopback");
}

// The group's identifier is this program's own key: a user is shown what the group is instead.
TEST(RowLogicTest, TheSubtitleIsTheIdentifierOrForAGroupItsSize) {
    // The member count is used for groups only, so "/usr/bin/curl" with 3 keeps its identifier.
    // For a group, 0 drops the number and 1 takes the singular.
    const struct {
        const char* identifier;
        std::size_t members;
        const char* subtitle;
    } cases[] = {
        {"org.mozilla.firefox", 0, "org.mozilla.firefox"},
        {"/usr/bin/curl", 3, "/usr/bin/curl"},
        {"kestovar.group.System", 0, "Group of applications"},
        {"kestovar.group.System", 1, "Group of 1 application"},
        {"kestovar.group.SystemNonEssentials", 12, "Group of 12 applications"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bundleSubtitle(c.identifier, c.members), c.subtitle) << c.identifier << " " << c.members;
}

}  // namespace
}  // namespace kestovar::ui
