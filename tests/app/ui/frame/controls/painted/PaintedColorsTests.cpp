// The contrast variants of the switch's and the usage bar's colours.
#include <gtest/gtest.h>

#include "app/ui/frame/controls/painted/SwitchColors.h"
#include "app/ui/frame/controls/painted/UsageBarColors.h"

namespace kestovar::ui {
namespace {

// Calls the colour functions of the switch and the usage bar directly, with no widget involved. A
// flag for increased contrast selects between two looks: gradients and translucent tones without
// it, solid fills and stronger tones with it. Fixed reference colours are compared exactly, while
// derived channels and opacities get a small tolerance.
TEST(SwitchColorsTest, IncreasedContrastMakesTheOnFillSolidAndTheTrackDarkAndOpaque) {
    const QColor accent(48, 140, 198);
    const SwitchOnColors solid = switchOnColors(accent, true);
    EXPECT_EQ(solid.top, accent);
    EXPECT_EQ(solid.bottom, accent);

    const SwitchOnColors gradient = switchOnColors(accent, false);
    EXPECT_EQ(gradient.bottom, accent);
    // The top keeps the accent's hue, with 0.8 of its saturation and 1.5 times its brightness,
    // capped at 1. For this accent the brightness is 198/255, about 0.78, and 1.5 times that is
    // about 1.16, so the cap applies.
    EXPECT_NEAR(gradient.top.hsvHueF(), accent.hsvHueF(), 0.01);
    EXPECT_NEAR(gradient.top.hsvSaturationF(), accent.hsvSaturationF() * 0.8, 0.01);
    EXPECT_NEAR(gradient.top.valueF(), std::min(1.0, accent.valueF() * 1.5), 0.01);

    EXPECT_NEAR(switchTrackColor(false).alphaF(), 0.5, 0.01);
    EXPECT_NEAR(switchTrackColor(false).redF(), 0.6, 0.01);
    EXPECT_NEAR(switchTrackColor(true).alphaF(), 1.0, 0.01);
    EXPECT_NEAR(switchTrackColor(true).redF(), 0.3, 0.01);
    EXPECT_NE(switchKnobColor(true), switchKnobColor(false));
}

TEST(UsageBarColorsTest, EachLevelHasItsFillAndContrastMakesItSolid) {
    for (UsageLevel level : {UsageLevel::normal, UsageLevel::warning, UsageLevel::alarm}) {
        const UsageFillColors solid = usageFillColors(level, true);
        EXPECT_EQ(solid.top, solid.bottom);
        const UsageFillColors gradient = usageFillColors(level, false);
        EXPECT_NE(gradient.top, gradient.bottom);
    }
    EXPECT_EQ(usageFillColors(UsageLevel::warning, false).bottom, QColor(222, 186, 24));
    EXPECT_EQ(usageFillColors(UsageLevel::alarm, false).bottom, QColor(208, 14, 14));
    EXPECT_EQ(usageFillColors(UsageLevel::normal, true).top, QColor(44, 86, 167));
}

TEST(UsageBarColorsTest, ContrastDarkensTheBorderClearsTheShadowAndBlackensTheWarningCaption) {
    EXPECT_NEAR(usageTrackBorderColor(false).alphaF(), 0.11, 0.005);
    EXPECT_NEAR(usageTrackBorderColor(true).alphaF(), 0.5, 0.005);
    EXPECT_GT(usageInnerShadowColors(false)[0].alphaF(), 0.1);
    // Increased contrast removes the shadow by making its colours fully transparent; the function
    // still returns a set of colours to loop over.
    for (const QColor& color : usageInnerShadowColors(true)) {
        EXPECT_EQ(color.alpha(), 0);
    }
    EXPECT_EQ(usedCaptionColor(UsageLevel::warning, true), QColor(Qt::black));
    EXPECT_NE(usedCaptionColor(UsageLevel::warning, false), QColor(Qt::black));
    EXPECT_EQ(usedCaptionColor(UsageLevel::alarm, true), QColor(Qt::white));
    // The first argument is the dark style, the second increased contrast.
    EXPECT_EQ(remainingCaptionColor(true, false), QColor(Qt::white));
    EXPECT_EQ(remainingCaptionColor(false, true), QColor(Qt::black));
}

}  // namespace
}  // namespace kestovar::ui
