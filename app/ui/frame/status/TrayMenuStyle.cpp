/*
 * Paints the menu's plain separators as a thin blended line and hands every other control to the
 * base style.
 */
#include "app/ui/frame/status/TrayMenuStyle.h"

#include <QPainter>
#include <QStyleOptionMenuItem>

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui {

void TrayMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // The cast yields null for a null or foreign option, and a separator with text is left to the
    // base style as well.
    if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator ||
        !item->text.isEmpty()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // One device pixel on the middle row of the separator's space, inset as the entries' text is.
    const QPalette& palette = item->palette;
    QPen pen(mixColors(palette.color(QPalette::Window), palette.color(QPalette::WindowText), separatorTextShare));
    // A cosmetic width ignores the painter's scale, so a doubled scale does not thicken the line
    // to two pixels.
    pen.setCosmetic(true);
    pen.setWidth(1);
    painter->save();
    painter->setPen(pen);
    const int margin = pixelMetric(PM_MenuHMargin, option, widget) + 4;
    const int y = item->rect.center().y();
    painter->drawLine(item->rect.left() + margin, y, item->rect.right() - margin, y);
    painter->restore();
}

}  // namespace kestovar::ui
