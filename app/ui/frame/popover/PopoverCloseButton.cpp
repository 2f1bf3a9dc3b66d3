#include "app/ui/frame/popover/PopoverCloseButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/frame/desktop/CompositorWatch.h"
#include "app/ui/frame/desktop/WindowShape.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

PopoverCloseButton::PopoverCloseButton(QWidget* popoverWindow)
    : QWidget(popoverWindow,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(diameter, diameter);
    setAccessibleName(QString::fromStdString(localized("Close", "Close button of the detached popover")));
    hover_.setDuration(200);
    hover_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&hover_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        disc_ = value.toDouble();
        update();
    });
    connect(&CompositorWatch::shared(), &CompositorWatch::activeChanged, this, [this] { updateShape(); });
    updateShape();
}

void PopoverCloseButton::updateShape() {
    composited_ = CompositorWatch::shared().active();
    if (composited_)
        clearMask();
    else
        setMask(circleRegion(size()));
    update();
}

void PopoverCloseButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!composited_) updateShape();
}

void PopoverCloseButton::setHovering(bool hovering) {
    hovering_ = hovering;
    hover_.stop();
    hover_.setStartValue(disc_);
    hover_.setEndValue(hovering ? 1.0 : 0.0);
    hover_.start();
}

void PopoverCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    if (composited_) {
        painter.setBrush(QColor(40, 40, 40, 220));
        painter.drawEllipse(bounds);
    } else {
        // The mask makes it round; nothing blends it, so it is drawn opaque to its edge.
        painter.fillRect(rect(), QColor(40, 40, 40));
    }
    if (disc_ > 0) {
        QColor light = palette().color(QPalette::Window);
        light.setAlphaF(disc_);
        painter.setBrush(light);
        painter.drawEllipse(bounds);
    }
    // A bold cross, about the size of a 10-point glyph.
    const QColor dark = palette().color(QPalette::WindowText);
    QColor cross = disc_ > 0.5 ? dark : QColor(235, 235, 235);
    painter.setPen(QPen(cross, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = bounds.center() + QPointF(0, -0.5);
    const double arm = 3.4;
    painter.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    painter.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
}

void PopoverCloseButton::enterEvent(QEnterEvent*) {
    setHovering(true);
    emit mouseInsideChanged(true);
}

void PopoverCloseButton::leaveEvent(QEvent*) {
    setHovering(false);
    emit mouseInsideChanged(false);
}

void PopoverCloseButton::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
}

void PopoverCloseButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit clicked();
}

}  // namespace kestovar::ui
