/*
 * Paints progress as a pie from three stored numbers. The setters only store and request a
 * repaint; the fraction is worked out anew when painting, so minimum, maximum and value can be set
 * in any order.
 */
#include "app/ui/frame/controls/painted/ActivityIndicator.h"

#include <QPainter>
#include <algorithm>

#include "app/ui/frame/controls/painted/ClampedFraction.h"

namespace kestovar::ui {

double pieFraction(double value, double min, double max) { return clampedFraction(value, min, max); }

// Strictly greater: 5 on a scale of 0 to 100 stays blank, 6 is drawn.
bool pieIsDrawn(double fraction) { return fraction > pieBlankFraction; }

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ActivityIndicator::sizeHint() const { return {16, 16}; }

void ActivityIndicator::setMinValue(double value) {
    min_ = value;
    update();
}

void ActivityIndicator::setMaxValue(double value) {
    max_ = value;
    update();
}

void ActivityIndicator::setDoubleValue(double value) {
    value_ = value;
    update();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    const double done = fraction();
    if (!pieIsDrawn(done)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // One pixel less than the shorter side leaves half a pixel around the disc for the antialiased
    // edge: 15 in a 16 by 16 widget.
    const double diameter = std::max(0.0, std::min(width(), height()) - 1.0);
    QRectF disc(0, 0, diameter, diameter);
    disc.moveCenter(QRectF(rect()).center());

    const QColor accent = palette().color(QPalette::Highlight);
    QColor remainder = accent.toHsv();
    remainder.setAlphaF(0.3f);
    painter.setBrush(remainder);
    painter.drawEllipse(disc);
    painter.setBrush(accent);
    // Angles in sixteenths of a degree, counter-clockwise from three o'clock.
    painter.drawPie(disc, 90 * 16, -int(done * 360 * 16));
}

}  // namespace kestovar::ui
