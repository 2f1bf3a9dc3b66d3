#pragma once
// Renders the icon images from their SVG artwork; template images are tinted.
#include <QColor>
#include <QImage>
#include <QPalette>
#include <optional>

#include "app/ui/frame/status/StatusImage.h"

namespace kestovar::ui {

// A square image of side `pixels`; a template image is drawn in `templateColor`.
QImage renderStatusImage(StatusImage image, int pixels, const QColor& templateColor);

// Black on a light backdrop, white on a dark one.
QColor templateColorOn(const QColor& backdrop);

// The colour of template images in the tray, from the best that is known of
// the panel behind them: the colour the tray host asks its icons to take, else
// the panel's own colour read around the icon, else the application's palette
// (a desktop's colour scheme themes its panels too).
QColor trayTemplateColor(const std::optional<QColor>& hostForeground, const std::optional<QColor>& panel,
                         const QPalette& palette);

}  // namespace kestovar::ui
