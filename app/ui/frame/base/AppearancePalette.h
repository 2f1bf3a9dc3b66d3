#pragma once
// The light and the dark palette that offscreen pictures and tests show views
// in, so that every screenshot program and every contrast test sees the same
// desktop: Fusion's light palette, and a dark one with the roles a dark
// desktop colour scheme sets (window, view, button, text, link, placeholder,
// disabled text).
#include <QPalette>

namespace kestovar::ui {

enum class Appearance { light, dark };

QPalette appearancePalette(Appearance appearance);

// A colour between two palette colours: 0 gives `from`, 1 gives `to`.
QColor mixColors(const QColor& from, const QColor& to, double amount);

// The contrast of two opaque colours as screen-reading guidelines measure it:
// from 1 (the same luminance) to 21 (black on white); 4.5 is the least for text.
double contrastRatio(const QColor& a, const QColor& b);

}  // namespace kestovar::ui
