// The profile row's decisions without widgets: the bar's colour at and around
// its levels, the fill's clamping, the six contents of the row, the bar's menu
// and what a screen reader hears.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/ui/usage/profile/ProfileBarLogic.h"

namespace kestovar::ui {
namespace {

// Stands for a level that is not set: no progress is greater than infinity, not even infinite
// progress, so such a level never colours the bar.
constexpr double kInf = std::numeric_limits<double>::infinity();

struct ColorCase {
    const char* what;
    double progress, warning, alarm;
    ProfileBarColor expected;
};

// Both comparisons are strict and the alarm is tested first. A progress equal to a level keeps the
// calmer colour: 0.95 against an alarm of 0.95 is still orange, 0.96 is red.
TEST(ProfileBarLogic, ColourIsRedAboveTheAlarmElseOrangeAboveTheWarningElseBlue) {
    // The next double after 0.8, the smallest step that must turn the bar orange; it would catch a
    // level compared with a rounding tolerance.
    const double justAbove = std::nextafter(0.8, 1.0);
    // The levels may come in either order. With warning 0.9 and alarm 0.5, a progress of 0.6 is
    // red although it is below the warning, and 0.4 is blue. NaN fails every comparison and so
    // ends up blue.
    const ColorCase cases[] = {
        {"nothing used", 0.0, 0.8, 0.95, ProfileBarColor::blue},
        {"at the warning level", 0.8, 0.8, 0.95, ProfileBarColor::blue},
        {"just above the warning level", justAbove, 0.8, 0.95, ProfileBarColor::orange},
        {"at the alarm level", 0.95, 0.8, 0.95, ProfileBarColor::orange},
        {"above the alarm level", 0.96, 0.8, 0.95, ProfileBarColor::red},
        {"above the alarm level, warning set higher", 0.6, 0.9, 0.5, ProfileBarColor::red},
        {"between the levels, warning set higher", 0.4, 0.9, 0.5, ProfileBarColor::blue},
        {"past the whole allowance", 3.0, 0.8, 0.95, ProfileBarColor::red},
        {"no levels (infinite)", 5.0, kInf, kInf, ProfileBarColor::blue},
        {"infinite usage, infinite levels", kInf, kInf, kInf, ProfileBarColor::blue},
        {"no alarm level, above the warning", 0.9, 0.8, kInf, ProfileBarColor::orange},
        {"unknown usage", std::nan(""), 0.8, 0.95, ProfileBarColor::blue},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profileProgressColor(c.progress, c.warning, c.alarm), c.expected) << c.what;
}

TEST(ProfileBarLogic, FillWidthIsTheClampedFractionOfTheWidth) {
    // On a bar 200 wide, 0.25 fills 50, while 1.7 and infinity stop at 200. NaN has to give 0,
    // which ordinary clamping does not promise because NaN compares false with both bounds.
    const struct {
        double progress;
        double expected;
    } cases[] = {{-0.5, 0}, {0, 0}, {0.25, 50}, {1, 200}, {1.7, 200}, {std::nan(""), 0}, {kInf, 200}, {-kInf, 0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(profileBarFillWidth(200, c.progress), c.expected) << c.progress;
    }
    EXPECT_DOUBLE_EQ(profileBarFillWidth(0, 0.5), 0);
    // Without a guard on the width, half of -10 would be a fill of -5.
    EXPECT_DOUBLE_EQ(profileBarFillWidth(-10, 0.5), 0) << "a collapsed bar fills nothing";
}

TEST(ProfileBarLogic, TheRowHoldsOneOfSixContents) {
    // Three activations with and without a limit make six inputs but five different contents: a
    // limit under automatic and under none gives the same bar without profiles. A limit therefore
    // keeps the row alive even when no activation is set.
    const struct {
        ProfileActivation activation;
        bool hasLimit;
        ProfileSelectorContent expected;
        bool wanted;
    } cases[] = {
        {ProfileActivation::manual, false, ProfileSelectorContent::pickerRow, true},
        {ProfileActivation::manual, true, ProfileSelectorContent::progressBarWithProfiles, true},
        {ProfileActivation::automatic, false, ProfileSelectorContent::nameText, true},
        {ProfileActivation::automatic, true, ProfileSelectorContent::progressBarWithoutProfiles, true},
        {ProfileActivation::none, false, ProfileSelectorContent::nothing, false},
        {ProfileActivation::none, true, ProfileSelectorContent::progressBarWithoutProfiles, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profileSelectorContent(c.activation, c.hasLimit), c.expected) << name(c.activation) << c.hasLimit;
        // The row is unwanted exactly where its content is nothing, so a change to one function
        // needs the same change in the other.
        EXPECT_EQ(profileRowWanted(c.activation, c.hasLimit), c.wanted) << name(c.activation) << c.hasLimit;
    }
}

using Kind = ProfileMenuEntry::Kind;

// Two profiles of the same name: only their ids tell them apart.
const PresentationProfileSet kProfiles{{{7, "Home"}, {9, "Home"}, {3, "Travel"}},
                                       {{7, "Home"}, {9, "Home"}, {3, "Travel"}, {4, "Hidden"}}};

// Entries keep the order of the selectable list (7, 9, 3) rather than sorting by id or title.
// Profile 4 is only in the second list and stays out. Matching the active profile by title would
// check both "Home" entries; by id only 9 is checked.
TEST(ProfileBarLogic, MenuListsTheSelectableProfilesByIdWithTheActiveOneChecked) {
    const auto entries = profileMenuEntries(kProfiles, true, 9);
    const std::vector<ProfileMenuEntry> expected{
        {Kind::profile, 7, "Home", false},
        {Kind::profile, 9, "Home", true},
        {Kind::profile, 3, "Travel", false},
        {Kind::divider, std::nullopt, "", false},
        {Kind::preferences, std::nullopt, "Profiles preferences…", false},
    };
    EXPECT_EQ(entries, expected);
}

// The divider belongs to the profiles above it. It must go both when the flag turns the profiles
// off, even though three exist, and when the flag is on but the list is empty.
TEST(ProfileBarLogic, MenuWithoutSelectableProfilesHoldsOnlyThePreferences) {
    const std::vector<ProfileMenuEntry> onlyPreferences{
        {Kind::preferences, std::nullopt, "Profiles preferences…", false}};
    EXPECT_EQ(profileMenuEntries(kProfiles, false, 9), onlyPreferences) << "no profiles, no divider";
    EXPECT_EQ(profileMenuEntries({}, true, 9), onlyPreferences) << "an empty list leaves no stray divider";
}

TEST(ProfileBarLogic, MenuWithoutAnActiveProfileChecksNothing) {
    // Id 4 exists among all profiles but is not selectable, so it has to behave like no active
    // profile: nothing is checked and no entry is added for it.
    for (const auto active : {std::optional<std::int64_t>(), std::optional<std::int64_t>(4)}) {
        const auto entries = profileMenuEntries(kProfiles, true, active);
        // Three profiles, the divider and the preferences entry.
        ASSERT_EQ(entries.size(), 5u);
        for (const auto& entry : entries) {
            EXPECT_FALSE(entry.checked) << entry.title;
        }
    }
}

// The name lookup reads the wider list than the menu does, so an active profile that cannot be
// picked still shows its name. No id and an unknown id such as 42 both give an empty string.
TEST(ProfileBarLogic, ButtonNameComesFromAllProfilesById) {
    EXPECT_EQ(displayedProfileName(kProfiles, 4), "Hidden") << "all profiles, not only the selectable ones";
    EXPECT_EQ(displayedProfileName(kProfiles, 3), "Travel");
    EXPECT_EQ(displayedProfileName(kProfiles, std::nullopt), "");
    EXPECT_EQ(displayedProfileName(kProfiles, 42), "");
}

TEST(ProfileBarLogic, AccessibilityLabelIsNameAndBytes) {
    EXPECT_EQ(profileBarAccessibilityLabel(std::string("Home"), "1.2 MB"), "Home, 1.2 MB");
    // A missing name leaves its place empty and the separator stays.
    EXPECT_EQ(profileBarAccessibilityLabel(std::nullopt, "1.2 MB"), ", 1.2 MB");
    // A name that looks like a placeholder is the user's text, not a slot to fill.
    EXPECT_EQ(profileBarAccessibilityLabel(std::string("%2$@ plan"), "5 KB"), "%2$@ plan, 5 KB");
}

}  // namespace
}  // namespace kestovar::ui
