#pragma once
// Colours of the layered usage bar, normal and with increased contrast.
#include <QColor>
#include <array>

#include "app/ui/frame/controls/painted/UsageBarModel.h"

namespace kestovar::ui {

struct UsageFillColors {
    QColor top;
    QColor bottom;
};

UsageFillColors usageFillColors(UsageLevel level, bool increaseContrast);
QColor usageTrackColor();
QColor usageTrackBorderColor(bool increaseContrast);
// Top to bottom at 0, 0.15 and 1 of the track's height.
std::array<QColor, 3> usageInnerShadowColors(bool increaseContrast);
QColor usageInnerShadowBorderColor();
QColor usageEdgeBottomColor();
QColor usageEdgeTopColor();
// The used caption lies on the fill: dark on the light warning fill, white otherwise.
QColor usedCaptionColor(UsageLevel level, bool increaseContrast);
// The remaining caption lies on the bare track, over the window.
QColor remainingCaptionColor(bool dark, bool increaseContrast);

}  // namespace kestovar::ui
