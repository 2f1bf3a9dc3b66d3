// The pure parts of the pop-ups: index mapping of pickers, the profile items
// and the menu arrow's geometry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ui/frame/controls/menus/MenuSegmentButton.h"
#include "app/ui/frame/controls/menus/PickerMapper.h"
#include "app/ui/frame/controls/menus/ProfilePicker.h"

namespace kestovar::ui {
namespace {

// Checks plain functions behind the pop-ups, with no widget shown. A mapper turns a value into a
// menu index and back, and pickerIndex adds the check against the number of items. Profile helpers
// give titles and the index of an id, and the last test fixes the arrow's corner points. In these
// tests -1 means that nothing is selected.
enum class Period { day, week, month };

// A menu with a header item at 0, then the three periods.
PickerMapper<Period> periodMapper() {
    // The shift by one leaves index 0 to the header: week has the value 1, maps to index 2 and
    // comes back as 2 - 1 = 1.
    return {[](const Period& p) { return static_cast<int>(p) + 1; },
            [](int index) { return static_cast<Period>(index - 1); }};
}

TEST(PickerMapperTest, EveryValueSurvivesTheRoundTripThroughItsIndex) {
    const auto mapper = periodMapper();
    for (Period period : {Period::day, Period::week, Period::month}) {
        const int index = pickerIndex(mapper, period, 4);
        ASSERT_GT(index, 0) << "the header keeps index 0";
        EXPECT_EQ(mapper.unmap(index), period);
    }
}

TEST(PickerMapperTest, AnIndexOutsideTheMenuSelectsNothing) {
    const PickerMapper<int> identity{[](const int& v) { return v; }, [](int i) { return i; }};
    struct Case {
        int value, count, expected;
    };
    // With three items the last valid index is 2, so 3 is the first one refused. An empty menu
    // refuses even 0.
    for (const auto& c : std::vector<Case>{{0, 3, 0}, {2, 3, 2}, {3, 3, -1}, {-1, 3, -1}, {0, 0, -1}})
        EXPECT_EQ(pickerIndex(identity, c.value, c.count), c.expected) << c.value << " of " << c.count;
}

TEST(ProfileItemsTest, TitlesKeepOrderAndEqualNames) {
    const std::vector<PresentationProfile> profiles{{1, "Home"}, {2, "Work"}, {3, "Work"}};
    EXPECT_EQ(profileTitles(profiles), (QStringList{"Home", "Work", "Work"}));
    EXPECT_TRUE(profileTitles({}).isEmpty());
}

TEST(ProfileItemsTest, TheIndexIsTheFirstProfileWithTheId) {
    const std::vector<PresentationProfile> profiles{{10, "A"}, {20, "B"}, {20, "B again"}};
    struct Case {
        std::optional<std::int64_t> id;
        int expected;
    };
    // Id 20 occurs twice and gives index 1, its first place. An unknown id and a missing id both
    // give -1.
    for (const auto& c : std::vector<Case>{{10, 0}, {20, 1}, {30, -1}, {std::nullopt, -1}})
        EXPECT_EQ(profileIndex(c.id, profiles), c.expected) << (c.id ? std::to_string(*c.id) : "none");
    EXPECT_EQ(profileIndex(10, {}), -1);
}

TEST(MenuArrowTest, TheArrowSitsInTheLowerRightCornerPointingDown) {
    const auto triangle = menuArrowTriangle(QRectF(10, 20, 60, 24));  // right 70, bottom 44
    ASSERT_EQ(triangle.size(), 3);
    // The base runs from 62 to 68, ending 2 short of the right edge at 70. The tip lies midway at
    // 65 and at 42, 2 above the bottom edge.
    EXPECT_EQ(triangle[0], QPointF(68, 38));
    EXPECT_EQ(triangle[1], QPointF(62, 38));
    EXPECT_EQ(triangle[2], QPointF(65, 42));
    EXPECT_EQ(triangle.boundingRect().size(), QSizeF(6, 4));
}

}  // namespace
}  // namespace kestovar::ui
