// The value picker: its button shows the bound value and a choice writes it.
#include <gtest/gtest.h>

#include <vector>

#include "app/ui/frame/controls/menus/PopupPicker.h"
#include "tests/app/ui/frame/controls/menus/PopupChoice.h"

namespace kestovar::ui {
namespace {

// Checks a picker that keeps no value of its own but reads and writes one through a pair of
// callbacks. The fixture supplies these, the index mapping and a function that fills the button,
// and records each write. Choices travel from the pop-up list through the mapping to the setter,
// while changes made outside show after refresh().
enum class Period { day, week, month };

class PopupPickerTest : public ::testing::Test {
protected:
    PopupPickerTest()
        : picker({[this] { return value; }, [this](const Period& p) { value = p, writes.push_back(p); }},
                 {[](const Period& p) { return static_cast<int>(p) + 1; },
                  [](int index) { return static_cast<Period>(index - 1); }},
                 [this](ResizablePopUpButton& button) {
                     ++configurations;
                     // The disabled header takes index 0, which is why the mapping above shifts
                     // the periods by one.
                     button.addItems({{"Report period", false}, {"Day", true}, {"Week", true}, {"Month", true}});
                 }) {
        picker.show();
    }

    // The picker comes last among the members because its constructor already reads the value and
    // runs the configuration that counts itself.
    Period value = Period::week;
    std::vector<Period> writes;
    int configurations = 0;
    PopupPicker<Period> picker;
};

TEST_F(PopupPickerTest, TheButtonIsFilledOnceAndShowsTheBoundValue) {
    EXPECT_EQ(configurations, 1);
    EXPECT_EQ(picker.count(), 4);
    EXPECT_EQ(picker.currentText(), "Week");
}

TEST_F(PopupPickerTest, AChoiceWritesTheValueOfItsItem) {
    for (const auto& [index, expected] : std::vector<std::pair<int, Period>>{{3, Period::month}, {1, Period::day}}) {
        test::chooseInPopup(picker, index);
        EXPECT_EQ(value, expected);
        EXPECT_EQ(picker.currentIndex(), index);
    }
    EXPECT_EQ(writes, (std::vector<Period>{Period::month, Period::day}));
}

TEST_F(PopupPickerTest, ChoosingTheSelectedItemAgainWritesAgain) {
    // The value starts as week at index 2, so even this first choice changes nothing, yet it has
    // to be written.
    test::chooseInPopup(picker, 2);
    test::chooseInPopup(picker, 2);
    EXPECT_EQ(writes, (std::vector<Period>{Period::week, Period::week}));
}

TEST_F(PopupPickerTest, AValueChangedElsewhereShowsAfterRefresh) {
    value = Period::month;
    // Refreshing reads the value and moves the selection without writing anything back.
    picker.refresh();
    EXPECT_EQ(picker.currentText(), "Month");
    EXPECT_TRUE(writes.empty());
}

TEST_F(PopupPickerTest, TheDisabledHeaderIsNeverWritten) {
    // The signal is sent directly, as a disabled item cannot be picked from the list. Index 0
    // would map to -1, which is no period, so it must be dropped before the setter runs.
    emit picker.activated(0);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(picker.currentText(), "Week");
}

TEST(PopupPickerRangeTest, AValueMappedOutsideTheMenuSelectsNothing) {
    // 7 maps to index 7 in a menu of two items, so nothing is selected until the value becomes 1.
    int value = 7;
    PopupPicker<int> picker({[&] { return value; }, [&](const int& v) { value = v; }},
                            {[](const int& v) { return v; }, [](int i) { return i; }},
                            [](ResizablePopUpButton& button) { button.addItemsWithTitles({"zero", "one"}); });
    EXPECT_EQ(picker.currentIndex(), -1);
    value = 1;
    picker.refresh();
    EXPECT_EQ(picker.currentIndex(), 1);
}

}  // namespace
}  // namespace kestovar::ui
