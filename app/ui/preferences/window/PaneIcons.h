#pragma once
// Toolbar images of the preferences panes: the desktop theme's icon of the
// first name it has, else a drawing of ours, so that a desktop without an icon
// theme still shows a picture above every label.
#include <QIcon>
#include <QStringList>

namespace kestovar::ui {

enum class PaneGlyph { gear, profiles, calendar, hand, gears };

QIcon paneIcon(const QStringList& themeNames, PaneGlyph fallback);
// Our drawing alone, in the palette's text colour (also for pictures of the panes).
QIcon paintedPaneIcon(PaneGlyph glyph);

}  // namespace kestovar::ui
