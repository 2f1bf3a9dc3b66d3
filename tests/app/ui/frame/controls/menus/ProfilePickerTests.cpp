// The profile picker: items from the selectable profiles, selection from the
// bound id, choices only reported.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/ui/frame/controls/menus/ProfilePicker.h"
#include "tests/app/ui/frame/controls/menus/PopupChoice.h"

namespace kestovar::ui {
namespace {

// Checks a picker that reads the selected id and the profiles through callbacks and reports a
// choice without storing it. The fixture plays the owner: it records each reported id and takes it
// over only while ownerAccepts is set. After a choice or a refresh() the selection must follow the
// bound id, not the row last clicked. Tests change the fixture's data first and then refresh,
// since the picker reads it on request.
class ProfilePickerTest : public ::testing::Test {
protected:
    ProfilePickerTest()
        : picker([this] { return selected; }, [this] { return profiles; },
                 [this](std::int64_t id) {
                     chosen.push_back(id);
                     if (ownerAccepts) selected = id;
                 }) {
        picker.show();
    }

    QStringList titles() const {
        QStringList list;
        for (int i = 0; i < picker.count(); ++i) list << picker.itemText(i);
        return list;
    }

    std::optional<std::int64_t> selected = 2;
    // The first list holds the selectable profiles and is the one shown. Profile 4 appears in the
    // second list alone, which gives a test an id that exists but cannot be selected.
    PresentationProfileSet profiles{{{1, "Default"}, {2, "Work"}, {3, "Travel"}},
                                    {{1, "Default"}, {2, "Work"}, {3, "Travel"}, {4, "Hidden"}}};
    bool ownerAccepts = true;
    std::vector<std::int64_t> chosen;
    // Last among the members, because the callbacks given to its constructor read the fields
    // above.
    ProfilePicker picker;
};

TEST_F(ProfilePickerTest, ListsTheSelectableProfilesAndShowsTheBoundOne) {
    EXPECT_EQ(titles(), (QStringList{"Default", "Work", "Travel"}));
    EXPECT_EQ(picker.currentText(), "Work");
}

TEST_F(ProfilePickerTest, AChoiceIsReportedAndTheOwnerDecides) {
    // Index 2 is the third row, whose id is 3: rows count from zero and ids are separate from
    // them.
    test::chooseInPopup(picker, 2);
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(selected, 3);
    EXPECT_EQ(picker.currentText(), "Travel");
    test::chooseInPopup(picker, 2);
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{3, 3})) << "a repeated choice is reported again";
}

TEST_F(ProfilePickerTest, ARefusedChoiceGoesBackToTheBoundProfile) {
    ownerAccepts = false;
    test::chooseInPopup(picker, 0);
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{1}));
    // The combo box itself moves to the chosen row, so the picker has to set it back to the row of
    // id 2.
    EXPECT_EQ(picker.currentText(), "Work");
    EXPECT_EQ(picker.currentIndex(), 1);
}

TEST_F(ProfilePickerTest, ARenameRetitlesTheItems) {
    // The id stays 2 while the name changes, so the selection must survive the new title.
    profiles.selectableProfiles[1].displayedName = "Office";
    picker.refresh();
    EXPECT_EQ(titles(), (QStringList{"Default", "Office", "Travel"}));
    EXPECT_EQ(picker.currentText(), "Office");
}

TEST_F(ProfilePickerTest, AddingRemovingAndReorderingRebuildTheItems) {
    struct Case {
        std::vector<PresentationProfile> selectable;
        QStringList titles;
        int index;
    };
    // The bound id is 2 throughout. It sits at index 1 in the first two cases, although its
    // neighbours differ, and the last two lists lack it, so nothing is selected.
    const std::vector<Case> cases{
        {{{1, "Default"}, {2, "Work"}, {3, "Travel"}, {4, "Hidden"}}, {"Default", "Work", "Travel", "Hidden"}, 1},
        {{{3, "Travel"}, {2, "Work"}}, {"Travel", "Work"}, 1},
        {{{1, "Default"}}, {"Default"}, -1},
        {{}, {}, -1},
    };
    for (const auto& c : cases) {
        profiles.selectableProfiles = c.selectable;
        picker.refresh();
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(picker.currentIndex(), c.index);
    }
}

TEST_F(ProfilePickerTest, EqualNamesStayApartAndReportTheirOwnIds) {
    profiles.selectableProfiles = {{1, "Default"}, {5, "Work"}, {6, "Work"}};
    picker.refresh();
    // Both rows read "Work", so looking the profile up by title would give 5. The row itself has
    // to lead to id 6.
    test::chooseInPopup(picker, 2);
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{6}));
}

TEST_F(ProfilePickerTest, WithoutABoundProfileNothingIsSelected) {
    // No id at all and the id of a profile that is not selectable must look the same: no row is
    // selected.
    for (std::optional<std::int64_t> id : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{4}}) {
        selected = id;
        picker.refresh();
        EXPECT_EQ(picker.currentIndex(), -1);
    }
}

}  // namespace
}  // namespace kestovar::ui
