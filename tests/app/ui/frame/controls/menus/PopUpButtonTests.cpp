// The pop-up button, the separator menu, the menu segment and the help button.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/frame/controls/menus/MenuSegmentButton.h"
#include "app/ui/frame/controls/menus/MenuWithSeparator.h"
#include "app/ui/frame/controls/menus/ResizablePopUpButton.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Tests small menu controls one at a time, each built inside its own test with no shared fixture.
// Item lists are checked through the counts, titles and actions they produce, and buttons through
// signals, popup mode and painted pixels. The segment's arrow and popup mode both depend on
// whether a menu is set, so those tests compare the same segment before and after.
TEST(ResizablePopUpButtonTest, EqualTitlesGiveSeparateItems) {
    ResizablePopUpButton button;
    // QComboBox keeps equal titles as separate rows, so the second "Work" must neither replace nor
    // move the first.
    button.addItemsWithTitles({"Work", "Work", "Home"});
    ASSERT_EQ(button.count(), 3);
    EXPECT_EQ(button.itemText(0), "Work");
    EXPECT_EQ(button.itemText(1), "Work");
}

TEST(ResizablePopUpButtonTest, ItemsCarryTheirEnabledFlag) {
    ResizablePopUpButton button;
    button.addItems({{"Header", false}, {"Day", true}, {"Week", true}});
    EXPECT_FALSE(button.isItemEnabled(0));
    EXPECT_TRUE(button.isItemEnabled(1));
    // An index past the last item reports false instead of failing.
    EXPECT_FALSE(button.isItemEnabled(7));
}

TEST(ResizablePopUpButtonTest, TheWidthFollowsTheCurrentTitleNotTheWidestItem) {
    ResizablePopUpButton button;
    button.addItemsWithTitles({"A", "A much longer title than the first"});
    button.setCurrentIndex(0);
    const int shortWidth = button.sizeHint().width();
    button.setCurrentIndex(1);
    const int longWidth = button.sizeHint().width();
    // The margin of 50 pixels rules out a small difference from rounding. With nothing selected
    // there is no title to fit, so the hint below falls under that of "A".
    EXPECT_GT(longWidth, shortWidth + 50);
    button.setCurrentIndex(-1);
    EXPECT_LT(button.sizeHint().width(), shortWidth);
}

TEST(MenuWithSeparatorTest, OnlyTheExactMarkerBecomesASeparator) {
    MenuWithSeparator menu;
    struct Case {
        QString title;
        bool separator;
    };
    // Five underscores make a separator. Four and six stay ordinary items, so the whole title is
    // compared and not just its start.
    const std::vector<Case> cases{{"____", false}, {"_____", true}, {"______", false}, {"Item", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(menu.addItemWithTitle(c.title)->isSeparator(), c.separator) << c.title.toStdString();
    }
    ASSERT_EQ(menu.actions().size(), 4);
}

TEST(MenuWithSeparatorTest, InsertingPutsTheItemAtTheIndex) {
    MenuWithSeparator menu;
    menu.addItemWithTitle("First");
    menu.addItemWithTitle("Last");
    auto* separator = menu.insertItemWithTitle("_____", 1);
    // The menu holds three items by now, so index 9 is past the end and the item is appended at
    // index 3.
    auto* appended = menu.insertItemWithTitle("Past the end", 9);
    ASSERT_EQ(menu.actions().size(), 4);
    EXPECT_EQ(menu.actions().at(1), separator);
    EXPECT_TRUE(separator->isSeparator());
    EXPECT_EQ(menu.actions().at(3), appended);
}

TEST(MenuSegmentButtonTest, ASegmentWithoutAMenuClicksAndOneWithAMenuOpensIt) {
    MenuSegmentButton segment;
    segment.setText("Day");
    segment.resize(80, 24);
    segment.show();
    QSignalSpy clicks(&segment, &QToolButton::clicked);
    QTest::mouseClick(&segment, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    // Without a menu the delayed mode leaves a press free to become a click. With a menu the
    // instant mode opens it on press, and removing the menu has to restore the first mode.
    EXPECT_EQ(segment.popupMode(), QToolButton::DelayedPopup);

    QMenu menu;
    menu.addAction("Choice");
    segment.setSegmentMenu(&menu);
    EXPECT_EQ(segment.popupMode(), QToolButton::InstantPopup);
    segment.setSegmentMenu(nullptr);
    EXPECT_EQ(segment.popupMode(), QToolButton::DelayedPopup);
}

TEST(MenuSegmentButtonTest, TheArrowIsPaintedOnlyWithAMenu) {
    QPalette palette;
    // The arrow is expected in the button text colour, so pure red makes it easy to tell from the
    // rest of the segment.
    palette.setColor(QPalette::ButtonText, QColor(255, 0, 0));
    MenuSegmentButton segment;
    segment.setPalette(palette);
    segment.resize(80, 24);
    // The point is (75, 20). By the offsets tested for menuArrowTriangle, an 80 by 24 segment has
    // its arrow base at y 18 from x 72 to 78 and its tip at (75, 22), so the point lies in the
    // middle.
    const QPoint arrowPoint(80 - 5, 24 - 4);  // inside the triangle
    const auto withoutMenu = segment.grab().toImage();
    QMenu menu;
    // The menu has no items; having one set is enough for the arrow.
    segment.setSegmentMenu(&menu);
    const auto withMenu = segment.grab().toImage();
    // The limits leave room for slight blending at the arrow's edges.
    const auto isRed = [](QColor c) { return c.red() > 230 && c.green() < 40 && c.blue() < 40; };
    EXPECT_FALSE(isRed(withoutMenu.pixelColor(arrowPoint)));
    EXPECT_TRUE(isRed(withMenu.pixelColor(arrowPoint)));
}

TEST(HelpButtonTest, AClickRunsTheActionItWasMadeWith) {
    int runs = 0;
    HelpButton button([&] { ++runs; });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(button.accessibleName(), "Help");
}

TEST(HelpButtonTest, WithoutAnActionAClickDoesNothing) {
    HelpButton button;
    button.show();
    // The spy proves that the click arrived, so the test covers a real click with no action to
    // run.
    QSignalSpy clicks(&button, &QToolButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(TooltipTest, TheTooltipChangesWithTheText) {
    QWidget widget;
    // The same widget is returned, so the call can wrap a widget inside a larger expression.
    EXPECT_EQ(withTooltip(&widget, "First"), &widget);
    EXPECT_EQ(widget.toolTip(), "First");
    withTooltip(&widget, "Second");
    EXPECT_EQ(widget.toolTip(), "Second");
}

}  // namespace
}  // namespace kestovar::ui
