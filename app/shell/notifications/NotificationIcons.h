#pragma once
// Application icons for notifications, as raw pixels: sent in the
// notification itself, so no icon file is left behind.
#include <QImage>

#include <optional>
#include <string>

#include "app/shell/notifications/DesktopNotification.h"

namespace kestovar {

// RGBA with 8 bits a sample; absent for a null image.
std::optional<NotificationImage> notificationImage(const QImage& image);

// The list icon of an application's icon reference; on the GUI thread.
std::optional<NotificationImage> applicationNotificationIcon(const std::string& reference);

}  // namespace kestovar
