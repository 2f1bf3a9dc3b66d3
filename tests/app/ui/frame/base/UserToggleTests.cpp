// A check box's listener hears every flip that stands for the user, once, with
// the new value, whichever way it came; a value shown from the model reaches
// no listener, even from inside one.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QTest>
#include <functional>
#include <vector>

#include "app/ui/frame/base/UserToggle.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

TEST(UserToggleTest, EveryWayTheUserFlipsTheBoxIsHeardOnceAndTheModelsValueIsNot) {
    const struct {
        const char* way;
        std::function<void(QCheckBox&)> flip;
    } cases[] = {
        {"click", [](QCheckBox& box) { QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(4, box.height() / 2)); }},
        {"Space", [](QCheckBox& box) { QTest::keyClick(&box, Qt::Key_Space); }},
        {"screen reader's Toggle",
         [](QCheckBox& box) {
             QAccessible::queryAccessibleInterface(&box)->actionInterface()->doAction(
                 QAccessibleActionInterface::toggleAction());
         }},
        {"toggle()", [](QCheckBox& box) { box.toggle(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        QCheckBox box(QStringLiteral("Option"));
        box.show();
        test::processAll();
        std::vector<bool> heard;
        onUserToggle(&box, &box, [&](bool on) { heard.push_back(on); });

        c.flip(box);
        test::processAll();
        EXPECT_EQ(heard, std::vector<bool>{true});
        EXPECT_TRUE(box.isChecked());

        showChecked(&box, false);
        EXPECT_FALSE(box.isChecked());
        c.flip(box);
        test::processAll();
        EXPECT_EQ(heard, (std::vector<bool>{true, true})) << "the model's value was not heard, the next flip was";
    }
}

TEST(UserToggleTest, AListenerThatShowsTheModelsAnswerIsNotCalledAgainAndOtherListenersStillHearTheBox) {
    QCheckBox box(QStringLiteral("Option"));
    box.show();
    test::processAll();
    std::vector<bool> heard;
    // The model refuses the change: the listener shows its value at once.
    onUserToggle(&box, &box, [&](bool on) {
        heard.push_back(on);
        showChecked(&box, false);
    });
    int states = 0;
    QObject::connect(&box, &QCheckBox::stateChanged, [&] { ++states; });
    box.toggle();
    EXPECT_EQ(heard, std::vector<bool>{true});
    EXPECT_FALSE(box.isChecked());
    showChecked(&box, true);
    EXPECT_EQ(heard, std::vector<bool>{true});
    EXPECT_GE(states, 1) << "showing a value blocks no other signal of the box";
}

}  // namespace
}  // namespace kestovar::ui
