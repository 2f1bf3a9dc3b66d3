/*
 * Lets the style draw a text-only tool button, then paints a small triangle over it if a menu is
 * attached. setSegmentMenu changes the menu and the popup mode together, and paintEvent looks the
 * menu up on each repaint.
 */
#include "app/ui/frame/controls/menus/MenuSegmentButton.h"

#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace kestovar::ui {

// For a segment 80 wide and 24 high at the origin the corners are 78,18 and 72,18 with the tip at
// 75,22. It relies on QRectF, whose right and bottom are the true edges; those of QRect are one
// less.
QPolygonF menuArrowTriangle(const QRectF& segment) {
    const double maxX = segment.right();
    const double maxY = segment.bottom();
    return QPolygonF({QPointF(maxX - 2, maxY - 6), QPointF(maxX - 8, maxY - 6), QPointF(maxX - 5, maxY - 2)});
}

MenuSegmentButton::MenuSegmentButton(QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setPopupMode(QToolButton::DelayedPopup);
}

void MenuSegmentButton::setSegmentMenu(QMenu* menu) {
    setMenu(menu);
    setPopupMode(menu ? QToolButton::InstantPopup : QToolButton::DelayedPopup);
    update();
}

void MenuSegmentButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style's own indicator would take room from the title; ours is drawn over the corner.
    option.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    if (!menu()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawPolygon(menuArrowTriangle(QRectF(rect())));
}

}  // namespace kestovar::ui
