// The gallery page as a user works it: every state is there, the controlled
// switch flips through its owner, the demo bar crosses the marks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <algorithm>

#include "app/ui/frame/controls/gallery/ControlsGalleryPage.h"
#include "app/ui/frame/controls/gallery/GalleryPalette.h"
#include "app/ui/frame/controls/painted/ActivityIndicator.h"
#include "app/ui/frame/controls/painted/OSXSwitch.h"
#include "app/ui/frame/controls/painted/ProgressBar.h"
#include "app/ui/frame/controls/painted/Switch.h"
#include "tests/app/ui/frame/controls/painted/PaintedTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Works a shown gallery page through its accessors and synthetic mouse events, with a test clock
// in place of real waiting. Some tests search the page's lists for a sample of each state, and
// others change one input and read the result from the widgets it should reach. The controlled
// switch is followed along its whole path: click, owner's state, status text, then the control
// itself. A separate test checks the gallery palette without a page.
class ControlsGalleryPageTest : public ::testing::Test {
protected:
    ControlsGalleryPageTest() {
        page.show();
        test::processAll();
    }
    void clickControlled() {
        OSXSwitch& control = *page.controlledSwitch()->control();
        // Press and release share the same point, so the gesture is a click and not a drag of the
        // knob.
        test::sendMouse(control, QEvent::MouseButtonPress, control.width() / 2.0, control.height() / 2.0);
        test::sendMouse(control, QEvent::MouseButtonRelease, control.width() / 2.0, control.height() / 2.0);
    }

    // Declared before the page so that it is in place while the page is built and is destroyed
    // after it.
    test::UiClock time;
    ControlsGalleryPage page;
};

TEST_F(ControlsGalleryPageTest, ShowsSwitchesOnOffAndDisabledBarsAtEveryLevelAndPies) {
    const auto& switches = page.switches();
    // Looks for one switch that matches both flags together. Checking the flags separately would
    // pass even if no switch were, say, both on and disabled.
    auto has = [&](bool on, bool enabled) {
        return std::any_of(switches.begin(), switches.end(),
                           [&](OSXSwitch* s) { return s->isOn() == on && s->isEnabled() == enabled; });
    };
    EXPECT_TRUE(has(false, true));
    EXPECT_TRUE(has(true, true));
    EXPECT_TRUE(has(false, false));
    EXPECT_TRUE(has(true, false));

    const auto& bars = page.bars();
    for (UsageLevel level : {UsageLevel::normal, UsageLevel::warning, UsageLevel::alarm})
        EXPECT_TRUE(std::any_of(bars.begin(), bars.end(), [&](ProgressBar* bar) { return bar->level() == level; }));
    // A bar whose minimum is not zero shows that the gallery also covers ranges with an offset.
    EXPECT_TRUE(std::any_of(bars.begin(), bars.end(), [](ProgressBar* bar) { return bar->min() != 0; }));

    const auto& pies = page.pies();
    // The two ends matter for pies: a fraction too small to be drawn at all, and exactly 1.0 for
    // the full circle.
    EXPECT_TRUE(std::any_of(pies.begin(), pies.end(), [](ActivityIndicator* pie) { return !pieIsDrawn(pie->fraction()); }));
    EXPECT_TRUE(std::any_of(pies.begin(), pies.end(), [](ActivityIndicator* pie) { return pie->fraction() == 1.0; }));
}

TEST_F(ControlsGalleryPageTest, TheDemoBarTurnsToWarningAndAlarmAsTheSliderCrossesTheMarks) {
    QSlider* slider = page.demoSlider();
    ProgressBar* bar = page.demoBar();
    // One below the mark is still normal and the mark itself is already a warning, so the lower
    // bound of a level belongs to that level.
    slider->setValue(ControlsGalleryPage::demoWarningPercent - 1);
    EXPECT_EQ(bar->level(), UsageLevel::normal);
    slider->setValue(ControlsGalleryPage::demoWarningPercent);
    EXPECT_EQ(bar->level(), UsageLevel::warning);
    slider->setValue(ControlsGalleryPage::demoAlarmPercent);
    EXPECT_EQ(bar->level(), UsageLevel::alarm);
    slider->setValue(slider->maximum());
    // At the slider's end the filled part must span the whole bar, with no gap from rounding.
    EXPECT_DOUBLE_EQ(bar->progressWidth(), bar->width());
}

TEST_F(ControlsGalleryPageTest, TheControlledSwitchFlipsThroughItsOwnerAndGoesBackWhenRefused) {
    // The steps below assume the switch starts on; otherwise the first click would turn it on and
    // every later expectation would be reversed.
    ASSERT_TRUE(page.controlledState());
    clickControlled();
    EXPECT_FALSE(page.controlledState());
    EXPECT_EQ(page.controlledStatus()->text(), "Filter is off");
    // The clock is moved forward by hand so that the control is read after it has had time to
    // settle.
    time.advance(0.4);
    EXPECT_FALSE(page.controlledSwitch()->control()->isOn());

    // From here the owner turns changes down. The switch is off, so the click asks for on, the
    // state stays false and the control has to return to off.
    page.refuseChanges()->setChecked(true);
    clickControlled();
    EXPECT_FALSE(page.controlledState());
    time.advance(0.4);
    EXPECT_FALSE(page.controlledSwitch()->control()->isOn());
    // The knob is checked as well as the flag, because a refused click could leave it drawn at the
    // wrong end.
    EXPECT_DOUBLE_EQ(page.controlledSwitch()->control()->knobPositionRatio(), 0.0);
}

TEST_F(ControlsGalleryPageTest, ContrastReachesEverySwitchAndBar) {
    page.setIncreaseContrast(true);
    for (OSXSwitch* control : page.switches()) {
        EXPECT_TRUE(control->increaseContrast());
    }
    for (ProgressBar* bar : page.bars()) {
        EXPECT_TRUE(bar->increaseContrast());
    }
    // Contrast is still on at this point, so the white caption is checked with both settings
    // combined.
    page.setDark(true);
    for (ProgressBar* bar : page.bars()) {
        EXPECT_EQ(bar->remainingCaptionColor(), QColor(Qt::white));
    }
}

TEST_F(ControlsGalleryPageTest, TheMenusAndFormsGalleryTakesItsAreaAndCanBeReplaced) {
    // Built with the menus and forms of their own library.
    ASSERT_NE(page.menusAndForms(), nullptr);
    EXPECT_TRUE(page.isAncestorOf(page.menusAndForms()));
    auto* first = new QLabel("menus");
    page.setMenusAndForms(first);
    // Reading the widget back is not enough: the ancestor check shows that the page has really
    // taken it into its own tree.
    EXPECT_EQ(page.menusAndForms(), first);
    EXPECT_TRUE(page.isAncestorOf(first));
    auto* second = new QLabel("forms");
    page.setMenusAndForms(second);
    EXPECT_EQ(page.menusAndForms(), second);
    EXPECT_TRUE(page.isAncestorOf(second));
}

TEST(GalleryPaletteTest, TextAndLinksStandOutFromTheWindowInBothAppearances) {
    for (bool dark : {false, true}) {
        const QPalette palette = galleryPalette(dark);
        const int window = palette.color(QPalette::Window).lightness();
        // Lightness runs from 0 to 255. The absolute difference lets one limit serve both
        // appearances, whether the text is darker or lighter than the window.
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::Link})
            EXPECT_GT(std::abs(palette.color(role).lightness() - window), 90) << (dark ? "dark " : "light ") << role;
    }
}

}  // namespace
}  // namespace kestovar::ui
