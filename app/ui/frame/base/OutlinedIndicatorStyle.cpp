/*
 * Adds a contrasting edge to check boxes and radio buttons by drawing over what the wrapped style
 * painted. Installation replaces a plain Fusion application style with this proxy and leaves any
 * other style alone.
 */
#include "app/ui/frame/base/OutlinedIndicatorStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "app/ui/frame/base/AppearancePalette.h"

namespace kestovar::ui {

OutlinedIndicatorStyle::OutlinedIndicatorStyle(QStyle* base) : QProxyStyle(base) {}

QColor OutlinedIndicatorStyle::outlineColor(const QPalette& palette) {
    // Just under halfway to the text: a window channel of 49 and a text channel of 239 give about
    // 134.
    return mixColors(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.45);
}

void OutlinedIndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                           QPainter* painter, const QWidget* widget) const {
    // The base style paints first, or its indicator would cover the stroke.
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) return;
    painter->save();
    QColor outline = outlineColor(option->palette);
    if (!(option->state & State_Enabled)) outline.setAlphaF(0.5f);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(Qt::NoBrush);
    // A pen one unit wide straddles its path, so the path moves in by half a unit to keep the
    // stroke inside the rectangle: a 13-pixel box gets a path from 0.5 to 12.5.
    const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorRadioButton) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->drawEllipse(edge.adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        painter->drawRect(edge);
    }
    painter->restore();
}

void installApplicationStyle() {
    QStyle* current = QApplication::style();
    // A second call finds the proxy already in place and does nothing.
    if (!current || qobject_cast<OutlinedIndicatorStyle*>(current)) return;
    if (current->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) return;
    // The application takes ownership of the proxy, and the proxy that of the new Fusion style.
    QApplication::setStyle(new OutlinedIndicatorStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
}

}  // namespace kestovar::ui
