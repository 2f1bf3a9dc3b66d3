#pragma once
// Renders the icon images from their SVG artwork; template images are tinted.
#include <QColor>
#include <QImage>

#include "app/ui/frame/status/StatusImage.h"

namespace kestovar::ui {

// A square image of side `pixels`; a template image is drawn in `templateColor`.
QImage renderStatusImage(StatusImage image, int pixels, const QColor& templateColor);

// Black on a light panel, white on a dark one, judged from the application palette.
QColor templateColorForPalette();

}  // namespace kestovar::ui
