/*
 * Copies Qt images of whatever format into the raw RGBA structure that notifications carry.
 */
#include "app/shell/notifications/NotificationIcons.h"

#include "app/model/qt/CachedIconProvider.h"

namespace kestovar {

std::optional<NotificationImage> notificationImage(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    NotificationImage out;
    out.width = rgba.width();
    out.height = rgba.height();
    // Taken from the image, not computed as width times 4, because lines may be padded;
    // sizeInBytes() below includes the same padding, so stride and data agree.
    out.rowstride = static_cast<int>(rgba.bytesPerLine());
    out.hasAlpha = true;
    out.bitsPerSample = 8;
    out.channels = 4;
    const auto* bits = rgba.constBits();
    out.data.assign(bits, bits + rgba.sizeInBytes());
    return out;
}

std::optional<NotificationImage> applicationNotificationIcon(const std::string& reference) {
    return notificationImage(CachedIconProvider::listIconProvider().icon(QString::fromStdString(reference), false));
}

}  // namespace kestovar
