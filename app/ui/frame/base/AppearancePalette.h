#pragma once
// The light and the dark palette that offscreen pictures and tests show views
// in, so that every screenshot program and every contrast test sees the same
// desktop: Fusion's light palette, and a dark one with the roles a dark
// desktop colour scheme sets (window, view, button, text, link, placeholder,
// disabled text).
#include <QPalette>

class QWidget;

namespace kestovar::ui {

enum class Appearance { light, dark };

QPalette appearancePalette(Appearance appearance);

// A colour between two palette colours: 0 gives `from`, 1 gives `to`.
QColor mixColors(const QColor& from, const QColor& to, double amount);

// The contrast of two opaque colours as screen-reading guidelines measure it:
// from 1 (the same luminance) to 21 (black on white); 4.5 is the least for text.
double contrastRatio(const QColor& a, const QColor& b);

// Secondary text (notes, subtitles, placeholders, marks): a text role mixed a third of the way towards
// its ground. Every colour scheme sets those two roles; PlaceholderText is left near-black by some dark
// schemes, and text drawn in it vanishes on a dark window.
QColor secondaryTextColor(const QPalette& palette, QPalette::ColorRole text = QPalette::WindowText,
                          QPalette::ColorRole ground = QPalette::Window);

// Draws the widget's text (WindowText, Text, ButtonText) in the secondary colour of the palette it
// inherits, and again whenever that palette changes (a new desktop scheme).
void useSecondaryText(QWidget* widget);

// Gives a text field's or a pop-up button's placeholder the secondary colour of Text on Base, again
// whenever the inherited palette changes.
void useReadablePlaceholder(QWidget* widget);

// `preferred` where it reads on `ground` (at least `minimum`:1), else the nearest colour towards black or
// white that does: for text in a colour of its own (a period's, a profile's) on a ground of that colour.
QColor readableOn(const QColor& preferred, const QColor& ground, double minimum = 4.5);

}  // namespace kestovar::ui
