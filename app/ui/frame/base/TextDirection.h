#pragma once
// Text that reads left to right in any layout: times, paths, network addresses,
// figures with their units. Laid out right to left as a whole, "149 KB" would
// read "KB 149" and "/usr/bin/x" would lose its leading slash to the far end.
#include <QString>

class QLabel;

namespace kestovar::ui {

// The text between U+2066 (left-to-right isolate) and U+2069 (pop directional
// isolate): one left-to-right piece inside whatever surrounds it.
QString leftToRightIsolated(const QString& text);

// Shows the text isolated left to right; a screen reader gets it without the marks.
void setLeftToRightText(QLabel* label, const QString& text);

// A label whose text has no right-to-left letter (a number, an address) is
// aligned by Qt as left-to-right text, away from the leading edge of a
// right-to-left row. This keeps it at the leading edge of its layout, now
// and whenever the layout's direction changes.
void keepAtLeadingEdge(QLabel* label);

}  // namespace kestovar::ui
