#pragma once
// The colours of the week grid, mixed from palette roles so that a light and
// a dark desktop scheme both read.
#include <QColor>
#include <QPalette>

namespace kestovar::ui {

struct ScheduleColors {
    QColor background;         // the week's ground
    QColor weekendBackground;  // Saturday's and Sunday's columns
    QColor verticalSeparator;  // between the day columns
    QColor hourLineDay;        // 08:00 to 18:00 but noon
    QColor hourLineNight;      // before 08:00 and after 18:00
    QColor hourLineNoon;
    QColor timeMarker;         // the hour labels
    QColor currentTime;        // the line, label and dot of the present time
    bool dark = false;

    static ScheduleColors fromPalette(const QPalette& palette);
};

}  // namespace kestovar::ui
