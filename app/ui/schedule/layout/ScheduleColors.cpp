#include "app/ui/schedule/layout/ScheduleColors.h"

namespace kestovar::ui {

namespace {

QColor scheduleColorsMix(const QColor& from, const QColor& to, double amount) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
                            from.greenF() + (to.greenF() - from.greenF()) * amount,
                            from.blueF() + (to.blueF() - from.blueF()) * amount, 1.0);
}

}  // namespace

ScheduleColors ScheduleColors::fromPalette(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    ScheduleColors colors;
    colors.dark = base.lightnessF() < 0.5;
    colors.background = base;
    colors.weekendBackground = scheduleColorsMix(base, text, 0.06);
    colors.verticalSeparator = scheduleColorsMix(base, text, 0.25);
    colors.hourLineDay = scheduleColorsMix(base, text, 0.14);
    colors.hourLineNight = scheduleColorsMix(base, text, 0.28);
    colors.hourLineNoon = scheduleColorsMix(base, palette.color(QPalette::Highlight), 0.7);
    colors.timeMarker = scheduleColorsMix(base, text, 0.65);
    colors.currentTime = colors.dark ? QColor(255, 69, 58) : QColor(224, 36, 24);
    return colors;
}

}  // namespace kestovar::ui
