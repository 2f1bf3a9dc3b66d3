// The Profiles pane's decisions without widgets: the outline's groups and
// order, which list actions a profile allows, the switching hints and the
// unsaved-changes message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/profiles/ProfileNames.h"
#include "app/ui/preferences/profiles/ProfilesOutline.h"

namespace kestovar::ui {
namespace {

// No caller passes an order, so it stays 0 throughout and the order expected inside a group rests
// on the active mark and the shown name. Fields not set here keep the defaults of Profile.
Profile outlineTestProfile(std::int64_t id, std::string name, int type, int order = 0) {
    Profile profile;
    profile.profileId = id;
    profile.displayedName = std::move(name);
    profile.type = type;
    profile.order = order;
    return profile;
}

// The type decides where a profile lands and what its subtitle says: 101 stands above the groups,
// 100 goes under "User created" as "Manual", 2 under "Automatically created" as "WiFi".
constexpr int kDefaultType = 101;
constexpr int kManualType = 100;
constexpr int kWifiType = 2;

std::vector<std::string> outlineTitles(const ProfileOutlineRow& group) {
    std::vector<std::string> titles;
    for (const auto& child : group.children) titles.push_back(child.title);
    return titles;
}

TEST(ProfilesOutline, TheDefaultProfileComesFirstThenBothGroupsEvenWhenEmpty) {
    const auto rows = profileOutline({outlineTestProfile(1, noProfileName, kDefaultType)}, 1);
    // Asserted rather than expected, because the lines below index rows 0 to 2 and a shorter list
    // would be read past its end.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, ProfileOutlineRow::Kind::profile);
    EXPECT_EQ(rows[0].title, "Default");
    EXPECT_EQ(rows[0].profileId, 1);
    EXPECT_TRUE(rows[0].active);
    EXPECT_EQ(rows[0].subtitle, "Default when no profiles in use, Active");
    EXPECT_EQ(rows[1].kind, ProfileOutlineRow::Kind::group);
    EXPECT_EQ(rows[1].title, "Automatically created");
    EXPECT_TRUE(rows[1].children.empty());
    EXPECT_EQ(rows[2].title, "User created");
    EXPECT_TRUE(rows[2].children.empty());
}

TEST(ProfilesOutline, NetworkProfilesAreAutomaticManualAndNewOnesUserCreatedTheActiveFirst) {
    const std::vector<Profile> profiles = {
        outlineTestProfile(1, noProfileName, kDefaultType),
        outlineTestProfile(2, "Office WiFi", kWifiType),
        outlineTestProfile(3, "Travel", kManualType),
        outlineTestProfile(4, "Home", kManualType),
        outlineTestProfile(-1, "Work", kManualType),
        outlineTestProfile(5, "Cafe", kWifiType),
    };
    // Id 3 is the active one, so Travel heads its group although Home and Work come before it by
    // name.
    const auto rows = profileOutline(profiles, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].active);
    // Given as Office WiFi (2) and then Cafe (5), so neither the input order nor the id can
    // produce this result; the name does.
    EXPECT_EQ(outlineTitles(rows[1]), (std::vector<std::string>{"Cafe", "Office WiFi"}));
    // The active one first, then by name.
    EXPECT_EQ(outlineTitles(rows[2]), (std::vector<std::string>{"Travel", "Home", "Work"}));
    EXPECT_EQ(rows[1].children[0].subtitle, "WiFi, Inactive");
    EXPECT_EQ(rows[2].children[0].subtitle, "Manual, Active");
    // The profile that is not stored yet keeps its negative id in the row, which is how the
    // selection can find it before Apply.
    EXPECT_EQ(rows[2].children[2].profileId, -1);
}

TEST(ProfilesOutline, TwoProfilesOfOneShownNameStayApartByTheirIds) {
    const auto rows = profileOutline(
        {outlineTestProfile(7, "Same", kManualType), outlineTestProfile(8, "Same", kManualType)}, std::nullopt);
    // Without a default profile there is no leading row, so the user's group moves from index 2 to
    // index 1.
    ASSERT_EQ(rows.size(), 2u) << "no default profile given: the two groups";
    ASSERT_EQ(rows[1].children.size(), 2u);
    EXPECT_NE(rows[1].children[0].profileId, rows[1].children[1].profileId);
}

// One row of the table below. An empty shown stands for no selected profile, an empty active for
// no active one.
struct ListActionCase {
    const char* name;
    std::optional<Profile> shown;
    std::optional<std::int64_t> active;
    ProfileListActions expected;
};

class ProfileListActionsTable : public ::testing::TestWithParam<ListActionCase> {};

TEST_P(ProfileListActionsTable, AllowsWhatTheStoreWouldTake) {
    const ListActionCase& c = GetParam();
    // The function takes a pointer, so the optional is unwrapped to the address of the profile
    // inside the parameter, or to null when it is empty.
    EXPECT_EQ(profileListActions(c.shown ? &*c.shown : nullptr, c.active), c.expected);
}

// Each shown profile is held against active id 3. Home is 3 itself and allows nothing, Cafe (4,
// automatic) allows the first action alone, Work (5) and the new one (-2) allow both, and the
// default profile allows neither although it is not active. The names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileListActionsTable,
    ::testing::Values(
        ListActionCase{"NothingShown", std::nullopt, 1, {false, false}},
        ListActionCase{"NothingShownNothingActive", std::nullopt, std::nullopt, {false, false}},
        ListActionCase{"TheActiveProfile", outlineTestProfile(3, "Home", kManualType), 3, {false, false}},
        ListActionCase{"AnAutomaticProfile", outlineTestProfile(4, "Cafe", kWifiType), 3, {true, false}},
        ListActionCase{"TheDefaultProfile", outlineTestProfile(1, noProfileName, kDefaultType), 3, {false, false}},
        ListActionCase{"AUserCreatedProfile", outlineTestProfile(5, "Work", kManualType), 3, {true, true}},
        ListActionCase{"ANewProfile", outlineTestProfile(-2, "Fresh", kManualType), 3, {true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfilesOutline, HintsOfTheSwitchingModesAndAnyOtherValueReadsAsManual) {
    // Searching backwards from position 0 can match at the very start or not at all, so a result
    // of 0 means "starts with".
    EXPECT_EQ(profileSelectionHint(0).rfind("Profile switching is disabled.", 0), 0u);
    EXPECT_EQ(profileSelectionHint(1).rfind("Automatic selection uses", 0), 0u);
    EXPECT_EQ(profileSelectionHint(2).rfind("Manual selection allows", 0), 0u);
    EXPECT_EQ(profileSelectionHint(7), profileSelectionHint(2));
    EXPECT_EQ(profileSelectionHint(-1), profileSelectionHint(2));
}

TEST(ProfilesOutline, TheManualHintPromisesFullControlOfTheCurrentProfile) {
    EXPECT_NE(profileSelectionHint(2).find("You have full control of the current profile in this mode."),
              std::string::npos)
        << profileSelectionHint(2);
    // Guards the wording against the misspelling in each of the three hints.
    for (int mode : {0, 1, 2}) EXPECT_EQ(profileSelectionHint(mode).find("contol"), std::string::npos) << mode;
}

TEST(ProfilesOutline, TheUnsavedMessageNamesTheShownProfileAsShown) {
    EXPECT_EQ(unsavedChangesMessage(nullptr), "There are unsaved modifications");
    // A name that looks like a format string: the marks must come out as typed, so the name may
    // not be interpreted as a format on its way into the message.
    const Profile work = outlineTestProfile(5, "Work %@ 100%", kManualType);
    EXPECT_EQ(unsavedChangesMessage(&work), "Profile \"Work %@ 100%\" has unsaved modifications");
    const Profile fallback = outlineTestProfile(1, noProfileName, kDefaultType);
    EXPECT_EQ(unsavedChangesMessage(&fallback), "Profile \"Default\" has unsaved modifications");
}

}  // namespace
}  // namespace kestovar::ui
