#pragma once
// Colours of the on/off switch, normal and with increased contrast.
#include <QColor>

namespace kestovar::ui {

struct SwitchOnColors {
    QColor top;
    QColor bottom;
};

// The track's colour where the on fill does not cover it.
QColor switchTrackColor(bool increaseContrast);
// The on fill, a vertical gradient from the accent colour: lighter and less
// saturated at the top normally, the plain accent colour with increased contrast.
SwitchOnColors switchOnColors(const QColor& accent, bool increaseContrast);
QColor switchKnobColor(bool pressed);
QColor switchKnobBorderColor();

}  // namespace kestovar::ui
