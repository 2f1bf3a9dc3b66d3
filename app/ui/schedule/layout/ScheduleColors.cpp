#include "app/ui/schedule/layout/ScheduleColors.h"

#include <cmath>

namespace kestovar::ui {

namespace {

QColor scheduleColorsMix(const QColor& from, const QColor& to, double amount) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * amount,
                            from.greenF() + (to.greenF() - from.greenF()) * amount,
                            from.blueF() + (to.blueF() - from.blueF()) * amount, 1.0);
}

double scheduleColorsLuminance(const QColor& colour) {
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double scheduleColorsContrast(const QColor& a, const QColor& b) {
    const double la = scheduleColorsLuminance(a);
    const double lb = scheduleColorsLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The red of the present time labels its hour: moved towards black (on a light ground) or white (on a
// dark one) just as far as it takes to read at 4.5:1 on `ground`.
QColor scheduleColorsReadable(const QColor& red, const QColor& ground) {
    constexpr double minimum = 4.5;
    const QColor away = scheduleColorsLuminance(ground) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step <= 100; ++step) {
        const QColor candidate = scheduleColorsMix(red, away, step / 100.0);
        if (scheduleColorsContrast(candidate, ground) >= minimum) return candidate;
    }
    return away;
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
    // Read against the weekend's ground, the one nearer the red's own lightness: then it reads on both.
    colors.currentTime =
        scheduleColorsReadable(colors.dark ? QColor(255, 69, 58) : QColor(224, 36, 24), colors.weekendBackground);
    return colors;
}

}  // namespace kestovar::ui
