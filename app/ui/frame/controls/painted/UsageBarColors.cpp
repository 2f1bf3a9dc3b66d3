/*
 * Holds the usage bar's palette as plain functions of level, contrast and appearance, with no
 * state. Translucent black and white serve for the track, its border, shadow and edges, so these
 * tint whatever is painted beneath them, while the fills and captions are opaque.
 */
#include "app/ui/frame/controls/painted/UsageBarColors.h"

namespace kestovar::ui {

namespace {
QColor usageWhite(double level, double alpha) { return QColor::fromRgbF(level, level, level, alpha); }
QColor usageRgb(int red, int green, int blue) { return QColor(red, green, blue); }
const QColor systemDarkGray = usageWhite(1.0 / 3.0, 1.0);
}  // namespace

UsageFillColors usageFillColors(UsageLevel level, bool increaseContrast) {
    switch (level) {
        case UsageLevel::alarm:
            // Increased contrast repeats the normal bottom colour at both ends, which turns the
            // gradient into a flat fill; the other levels do the same.
            return increaseContrast ? UsageFillColors{usageRgb(208, 14, 14), usageRgb(208, 14, 14)}
                                    : UsageFillColors{usageRgb(193, 65, 65), usageRgb(208, 14, 14)};
        case UsageLevel::warning:
            return increaseContrast ? UsageFillColors{usageRgb(222, 186, 24), usageRgb(222, 186, 24)}
                                    : UsageFillColors{usageRgb(248, 232, 28), usageRgb(222, 186, 24)};
        case UsageLevel::normal:
            // Normal leaves the switch for the final return, so every path yields colours.
            break;
    }
    return increaseContrast ? UsageFillColors{usageRgb(44, 86, 167), usageRgb(44, 86, 167)}
                            : UsageFillColors{usageRgb(75, 132, 202), usageRgb(14, 84, 208)};
}

QColor usageTrackColor() { return usageWhite(1.0, 0.1); }

QColor usageTrackBorderColor(bool increaseContrast) { return usageWhite(0.0, increaseContrast ? 0.5 : 0.11); }

std::array<QColor, 3> usageInnerShadowColors(bool increaseContrast) {
    // The shadow has faded out by the second stop; with increased contrast the first is
    // transparent too, so no shadow shows.
    return {usageWhite(0.0, increaseContrast ? 0.0 : 0.11), usageWhite(0.0, 0.0), usageWhite(0.0, 0.0)};
}

QColor usageInnerShadowBorderColor() { return usageWhite(0.0, 0.03); }
QColor usageEdgeBottomColor() { return usageWhite(1.0, 0.25); }
QColor usageEdgeTopColor() { return usageWhite(0.0, 0.15); }

QColor usedCaptionColor(UsageLevel level, bool increaseContrast) {
    if (level == UsageLevel::warning) return increaseContrast ? usageWhite(0.0, 1.0) : systemDarkGray;
    return usageWhite(1.0, 1.0);
}

QColor remainingCaptionColor(bool dark, bool increaseContrast) {
    // A dark appearance gives white whatever the contrast setting.
    if (dark) return usageWhite(1.0, 1.0);
    return increaseContrast ? usageWhite(0.0, 1.0) : systemDarkGray;
}

}  // namespace kestovar::ui
