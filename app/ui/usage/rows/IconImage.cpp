/*
 * Recolours icon images pixel by pixel and shows them in a fixed square widget that can ease from
 * one look to another. The widget keeps the source image as it came and makes the shown image from
 * it on each draw, so successive looks never pile up. Setting an icon draws it at once, while an
 * ease runs a parameter from 0 to 1 and blends the look drawn at its start with the target.
 */
#include "app/ui/usage/rows/IconImage.h"

#include "app/ui/usage/rows/RowTransitions.h"

#include <QPainter>
#include <algorithm>

namespace kestovar::ui {

QImage iconWithAppearance(const QImage& icon, const IconAppearance& look) {
    if (icon.isNull()) return icon;
    // ARGB32 is not premultiplied, so colour can change without regard to alpha, and each pixel
    // can be read as a QRgb.
    QImage image = icon.convertToFormat(QImage::Format_ARGB32);
    // A brightness of -0.3 gives -76.5, cut to -76: a pixel whose grey is 200, at saturation 0,
    // ends at 124 in each channel.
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

AppIconView::AppIconView(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    easing_.setStartValue(0.0);
    easing_.setEndValue(1.0);
    easing_.setDuration(static_cast<int>(kDefaultAnimationSeconds * 1000));
    easing_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&easing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        const auto between = [t](double from, double to) { return from + (to - from) * t; };
        draw({between(easedFrom_.saturation, look_.saturation), between(easedFrom_.brightness, look_.brightness),
              between(easedFrom_.opacity, look_.opacity)});
    });
}

void AppIconView::setIcon(const QImage& image, const IconAppearance& look) {
    // cacheKey() compares the identity of the image data, not its pixels: an equal image made
    // separately is drawn again.
    if (hasLook_ && look == look_ && image.cacheKey() == source_.cacheKey()) return;
    easing_.stop();
    source_ = image;
    look_ = look;
    hasLook_ = true;
    draw(look);
}

void AppIconView::easeTo(const IconAppearance& look) {
    // A change while easing starts from what is drawn, so the icon never jumps.
    easing_.stop();
    easedFrom_ = drawn_;
    look_ = look;
    easing_.start();
}

void AppIconView::finish() {
    if (easing_.state() == QAbstractAnimation::Stopped) return;
    easing_.stop();
    draw(look_);
}

void AppIconView::draw(const IconAppearance& look) {
    drawn_ = look;
    shown_ = iconWithAppearance(source_, look);
    update();
}

void AppIconView::paintEvent(QPaintEvent*) {
    if (shown_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), shown_);
}

}  // namespace kestovar::ui
