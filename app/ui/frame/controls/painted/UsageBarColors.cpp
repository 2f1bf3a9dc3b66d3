#include "app/ui/frame/controls/painted/UsageBarColors.h"

namespace kestovar::ui {

namespace {
QColor white(double level, double alpha) { return QColor::fromRgbF(level, level, level, alpha); }
QColor rgb(int red, int green, int blue) { return QColor(red, green, blue); }
const QColor systemDarkGray = white(1.0 / 3.0, 1.0);
}  // namespace

UsageFillColors usageFillColors(UsageLevel level, bool increaseContrast) {
    switch (level) {
        case UsageLevel::alarm:
            return increaseContrast ? UsageFillColors{rgb(208, 14, 14), rgb(208, 14, 14)}
                                    : UsageFillColors{rgb(193, 65, 65), rgb(208, 14, 14)};
        case UsageLevel::warning:
            return increaseContrast ? UsageFillColors{rgb(222, 186, 24), rgb(222, 186, 24)}
                                    : UsageFillColors{rgb(248, 232, 28), rgb(222, 186, 24)};
        case UsageLevel::normal:
            break;
    }
    return increaseContrast ? UsageFillColors{rgb(44, 86, 167), rgb(44, 86, 167)}
                            : UsageFillColors{rgb(75, 132, 202), rgb(14, 84, 208)};
}

QColor usageTrackColor() { return white(1.0, 0.1); }

QColor usageTrackBorderColor(bool increaseContrast) { return white(0.0, increaseContrast ? 0.5 : 0.11); }

std::array<QColor, 3> usageInnerShadowColors(bool increaseContrast) {
    return {white(0.0, increaseContrast ? 0.0 : 0.11), white(0.0, 0.0), white(0.0, 0.0)};
}

QColor usageInnerShadowBorderColor() { return white(0.0, 0.03); }
QColor usageEdgeBottomColor() { return white(1.0, 0.25); }
QColor usageEdgeTopColor() { return white(0.0, 0.15); }

QColor usedCaptionColor(UsageLevel level, bool increaseContrast) {
    if (level == UsageLevel::warning) return increaseContrast ? white(0.0, 1.0) : systemDarkGray;
    return white(1.0, 1.0);
}

QColor remainingCaptionColor(bool dark, bool increaseContrast) {
    if (dark) return white(1.0, 1.0);
    return increaseContrast ? white(0.0, 1.0) : systemDarkGray;
}

}  // namespace kestovar::ui
