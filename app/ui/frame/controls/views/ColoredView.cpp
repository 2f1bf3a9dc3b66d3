/*
 * Paints the whole widget in one colour, looked up at each paint so that the palette fallback
 * stays current until a colour is set.
 */
#include "app/ui/frame/controls/views/ColoredView.h"

#include <QPainter>

namespace kestovar::ui {

ColoredView::ColoredView(QWidget* parent) : QWidget(parent) {}

QColor ColoredView::backgroundColor() const { return color_.value_or(palette().color(QPalette::Mid)); }

void ColoredView::setBackgroundColor(const QColor& color) {
    color_ = color;
    update();
}

void ColoredView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

}  // namespace kestovar::ui
