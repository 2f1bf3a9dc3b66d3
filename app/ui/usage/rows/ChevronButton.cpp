#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/frame/base/AppearancePalette.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestovar::ui {

// Draws its chevron in the palette's text colour, so it follows the appearance.
ChevronButton::ChevronButton(ChevronDirection direction, QWidget* parent) : QToolButton(parent), direction_(direction) {
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ChevronButton::setConcealed(bool concealed) {
    if (concealed == concealed_) return;
    concealed_ = concealed;
    update();
}

void ChevronButton::paintEvent(QPaintEvent*) {
    if (concealed_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        QPen focusPen(palette().color(QPalette::Highlight), 2);
        painter.setPen(focusPen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    QColor color = isEnabled() ? palette().color(QPalette::WindowText) : secondaryTextColor(palette());
    if (isDown()) color.setAlphaF(0.6);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const QPointF c = QRectF(rect()).center();
    const double h = 5.0;
    const double w = 3.0;
    QPainterPath path;
    if (direction_ == ChevronDirection::forward) {
        path.moveTo(c.x() - w / 2, c.y() - h);
        path.lineTo(c.x() + w / 2 + 0.5, c.y());
        path.lineTo(c.x() - w / 2, c.y() + h);
    } else {
        path.moveTo(c.x() + w / 2, c.y() - h);
        path.lineTo(c.x() - w / 2 - 0.5, c.y());
        path.lineTo(c.x() + w / 2, c.y() + h);
    }
    painter.drawPath(path);
}

void ChevronButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool opens = key == Qt::Key_Return || key == Qt::Key_Enter ||
                       (key == Qt::Key_Right && direction_ == ChevronDirection::forward);
    if (opens && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        if (isEnabled()) click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

QToolButton* makeChevronButton(ChevronDirection direction, QWidget* parent) {
    return new ChevronButton(direction, parent);
}

}  // namespace kestovar::ui
