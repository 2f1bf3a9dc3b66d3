// The switch and the usage bar follow the desktop's accessibility settings as
// the shared observer publishes them: the setting at creation, then each change.
#include <gtest/gtest.h>

#include <memory>

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/controls/painted/OSXSwitch.h"
#include "app/ui/frame/controls/painted/ProgressBar.h"
#include "tests/app/ui/frame/controls/painted/PaintedTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// A bus-less observer in place of the process's, whose setters act as the desktop would.
class DesktopSettingsTest : public ::testing::Test {
protected:
    DesktopSettingsTest() { UniversalAccess::setShared(access); }
    ~DesktopSettingsTest() override { UniversalAccess::setShared(nullptr); }

    std::shared_ptr<UniversalAccess> access = std::make_shared<UniversalAccess>(nullptr);
};

TEST_F(DesktopSettingsTest, TheSwitchTakesIncreasedContrastAtCreationAndFollowsItsChanges) {
    access->setIncreaseContrast(true);
    OSXSwitch control(OSXSwitch::globalFilterLabels());
    control.resize(50, 16);
    EXPECT_TRUE(control.increaseContrast());
    // Off: right of the knob lies the bare track, opaque dark grey with increased contrast.
    EXPECT_NEAR(test::pixelAt(control, 40, 8).red(), 77, 2);

    access->setIncreaseContrast(false);
    EXPECT_FALSE(control.increaseContrast());
    // The normal track is a light translucent grey over the window.
    EXPECT_GT(test::pixelAt(control, 40, 8).red(), 120);
}

TEST_F(DesktopSettingsTest, TheBarFollowsContrastAndTheDarkStyle) {
    access->setInterfaceStyle(std::string(kInterfaceStyleDark));
    ProgressBar bar;
    EXPECT_FALSE(bar.increaseContrast());
    EXPECT_TRUE(bar.dark());
    EXPECT_EQ(bar.remainingCaptionColor(), QColor(Qt::white));

    access->setIncreaseContrast(true);
    EXPECT_TRUE(bar.increaseContrast());
    access->setInterfaceStyle(std::string(kInterfaceStyleLight));
    EXPECT_FALSE(bar.dark());
    EXPECT_EQ(bar.remainingCaptionColor(), QColor(Qt::black)) << "light with increased contrast";
}

TEST_F(DesktopSettingsTest, AControlThatIsGoneHearsNoMoreChanges) {
    {
        OSXSwitch control(OSXSwitch::globalFilterLabels());
        ProgressBar bar;
    }
    // Would reach freed controls if they had not let go of the observer.
    access->setIncreaseContrast(true);
    access->setInterfaceStyle(std::string(kInterfaceStyleDark));
    OSXSwitch later(OSXSwitch::globalFilterLabels());
    EXPECT_TRUE(later.increaseContrast());
}

}  // namespace
}  // namespace kestovar::ui
