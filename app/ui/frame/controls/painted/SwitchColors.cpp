/*
 * Computes the switch's colours from fixed greys and the caller's accent colour, keeping no state
 * between calls.
 */
#include "app/ui/frame/controls/painted/SwitchColors.h"

#include <algorithm>

namespace kestovar::ui {

namespace {
QColor white(double level, double alpha) { return QColor::fromRgbF(level, level, level, alpha); }
}  // namespace

QColor switchTrackColor(bool increaseContrast) {
    return increaseContrast ? white(0.3, 1.0) : white(0.6, 0.5);
}

SwitchOnColors switchOnColors(const QColor& accent, bool increaseContrast) {
    const QColor bottom = accent.toRgb();
    if (increaseContrast) return {bottom, bottom};
    const QColor hsv = bottom.toHsv();
    // A grey accent has hue -1, which is raised to 0; its saturation is 0, so it stays grey. The
    // cap matters for bright accents: value 0.6 becomes 0.9, but 0.8 would become 1.2.
    const QColor top = QColor::fromHsvF(std::max(0.0f, hsv.hsvHueF()), hsv.hsvSaturationF() * 0.8f,
                                        std::min(1.0f, hsv.valueF() * 1.5f), hsv.alphaF())
                           .toRgb();
    return {top, bottom};
}

QColor switchKnobColor(bool pressed) { return pressed ? white(0.95, 1.0) : white(1.0, 1.0); }

QColor switchKnobBorderColor() { return white(0.7, 1.0); }

}  // namespace kestovar::ui
