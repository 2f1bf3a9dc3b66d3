#pragma once
// What can be known of the panel that shows the tray icon: the foreground
// colour a tray host may announce for its icons, and the panel's own colour
// read from the pixels around the icon where the icon left them transparent.
#include <QColor>
#include <QImage>
#include <optional>

class QWidget;

namespace kestovar::ui {

// The foreground colour of the X11 system tray's _NET_SYSTEM_TRAY_COLORS, when its host sets one.
std::optional<QColor> systemTrayForegroundColor();

// The panel's colour in `grab` (the icon's window as the screen shows it), read
// from the pixels that `ownIcon` (the icon as drawn there, same size) leaves
// transparent. None when too few such pixels are opaque: a translucent tray
// shows nothing of its panel to its icons.
std::optional<QColor> panelColorBehind(const QImage& grab, const QImage& ownIcon);

// The window an X11 tray embeds for the application's icon, when it has one.
QWidget* embeddedTrayIconWindow();

}  // namespace kestovar::ui
