#include "app/ui/usage/rows/IconImage.h"

#include <QPainter>
#include <algorithm>

namespace kestovar::ui {

QImage iconWithAppearance(const QImage& icon, const IconAppearance& look) {
    if (icon.isNull()) return icon;
    QImage image = icon.convertToFormat(QImage::Format_ARGB32);
    const int shift = static_cast<int>(look.brightness * 255.0);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const double grey = 0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel);
            auto channel = [&](int value) {
                const double saturated = grey + look.saturation * (value - grey);
                return std::clamp(static_cast<int>(saturated + 0.5) + shift, 0, 255);
            };
            const int alpha = std::clamp(static_cast<int>(qAlpha(pixel) * look.opacity + 0.5), 0, 255);
            line[x] = qRgba(channel(qRed(pixel)), channel(qGreen(pixel)), channel(qBlue(pixel)), alpha);
        }
    }
    return image;
}

AppIconView::AppIconView(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

void AppIconView::setIcon(const QImage& image, const IconAppearance& look) {
    if (hasLook_ && look == look_ && image.cacheKey() == source_.cacheKey()) return;
    source_ = image;
    look_ = look;
    hasLook_ = true;
    shown_ = iconWithAppearance(image, look);
    update();
}

void AppIconView::paintEvent(QPaintEvent*) {
    if (shown_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), shown_);
}

}  // namespace kestovar::ui
