#include "app/ui/usage/rows/ChevronButton.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestovar::ui {
namespace {

// Draws its chevron in the palette's text colour, so it follows the appearance.
class ChevronToolButton final : public QToolButton {
public:
    ChevronToolButton(ChevronDirection direction, QWidget* parent) : QToolButton(parent), direction_(direction) {
        setAutoRaise(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (hasFocus()) {
            QPen focusPen(palette().color(QPalette::Highlight), 2);
            painter.setPen(focusPen);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
        QColor color = palette().color(isEnabled() ? QPalette::WindowText : QPalette::PlaceholderText);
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

private:
    ChevronDirection direction_;
};

}  // namespace

QToolButton* makeChevronButton(ChevronDirection direction, QWidget* parent) {
    return new ChevronToolButton(direction, parent);
}

}  // namespace kestovar::ui
