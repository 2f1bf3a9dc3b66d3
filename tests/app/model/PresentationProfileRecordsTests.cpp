/*
 * Checks how profile records are printed, compared, hashed and looked up by id, using one constant
 * list of three profiles and one set that offers two of them. Identity rests on ids and their
 * order, while the records' own comparison also looks at names. The tests therefore rename or
 * rearrange a variant and hold it against the untouched constant.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "app/model/PresentationProfileRecords.h"

namespace kestovar {
namespace {

const std::vector<PresentationProfile> kAll{{1, "Default"}, {2, "Work"}, {3, "Home"}};
const PresentationProfileSet kSet{{{2, "Work"}, {3, "Home"}}, kAll};

TEST(PresentationProfileRecordsTest, DescribesBothListsOnTwoLines) {
    EXPECT_EQ(description(kSet), "Selectable: Work,Home\nAll: Default,Work,Home");
    EXPECT_EQ(description(PresentationProfileSet{}), "Selectable: \nAll: ");
}

TEST(PresentationProfileRecordsTest, RenamedProfilesAreTheSameProfiles) {
    PresentationProfileSet renamed = kSet;
    renamed.selectableProfiles[0].displayedName = "Office";
    // Id 2 sits at index 0 of the selectable list but at index 1 of the full one, so each list
    // needs its own rename.
    renamed.allProfiles[1].displayedName = "Office";
    EXPECT_TRUE(sameProfiles(kSet, renamed));
    EXPECT_EQ(std::hash<PresentationProfileSet>{}(kSet), std::hash<PresentationProfileSet>{}(renamed));
    EXPECT_EQ(std::hash<PresentationProfile>{}({2, "Work"}), std::hash<PresentationProfile>{}({2, "Office"}));
    // The records' own comparison still sees the rename.
    EXPECT_NE(kSet, renamed);
}

TEST(PresentationProfileRecordsTest, OrderAndMembershipMatter) {
    struct Case {
        const char* what;
        PresentationProfileSet other;
    } cases[] = {
        {"swapped selectable", {{{3, "Home"}, {2, "Work"}}, kAll}},
        {"shorter selectable", {{{2, "Work"}}, kAll}},
        {"other all", {kSet.selectableProfiles, {{1, "Default"}, {2, "Work"}, {4, "Home"}}}},
        {"lists exchanged", {kAll, kSet.selectableProfiles}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(sameProfiles(kSet, c.other)) << c.what;
        // Hashes of different sets may collide in principle; the check holds for these fixed rows,
        // and another hash function could need other rows.
        EXPECT_NE(std::hash<PresentationProfileSet>{}(kSet), std::hash<PresentationProfileSet>{}(c.other)) << c.what;
    }
    // Hashing counts each list, so moving a profile from one list to the other changes it.
    const PresentationProfileSet a{{{1, ""}}, {}};
    const PresentationProfileSet b{{}, {{1, ""}}};
    EXPECT_NE(std::hash<PresentationProfileSet>{}(a), std::hash<PresentationProfileSet>{}(b));
    // The set needs both std::hash and equality of the record, so the lookup passes the stored
    // name along with the id.
    std::unordered_set<PresentationProfile> byId{{2, "Work"}, {3, "Home"}};
    EXPECT_EQ(byId.count({2, "Work"}), 1u);
}

TEST(PresentationProfileRecordsTest, NamesTheFirstProfileWithTheId) {
    // Id 5 occurs twice to fix the search order: the earlier entry wins. An unknown id, no id and
    // an empty list all give nullopt, not an empty name.
    const std::vector<PresentationProfile> twice{{1, "Default"}, {5, "First"}, {5, "Second"}};
    EXPECT_EQ(displayedName(5, twice), "First");
    EXPECT_EQ(displayedName(1, twice), "Default");
    EXPECT_EQ(displayedName(9, twice), std::nullopt);
    EXPECT_EQ(displayedName(std::nullopt, twice), std::nullopt);
    EXPECT_EQ(displayedName(1, {}), std::nullopt);
}

}  // namespace
}  // namespace kestovar
