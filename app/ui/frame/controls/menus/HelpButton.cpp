/*
 * Paints a round button with a bold question mark in palette colours and runs its stored action on
 * a click. paintEvent draws everything itself without the style, so the pressed, disabled and
 * focused looks exist only there.
 */
#include "app/ui/frame/controls/menus/HelpButton.h"

#include <QCoreApplication>
#include <QPainter>

namespace kestovar::ui {

HelpButton::HelpButton(std::function<void()> action, QWidget* parent) : QToolButton(parent), action_(std::move(action)) {
    setAccessibleName(QCoreApplication::translate("HelpButton", "Help"));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a button without an action stops here.
        if (action_) action_();
    });
}

QSize HelpButton::sizeHint() const { return {22, 22}; }

void HelpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 keeps the outline inside the widget. At the hinted 22 by 22 the circle is 20
    // across and the question mark 12 pixels high.
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    QColor fill = palette().color(group, QPalette::Button);
    if (isDown()) fill = fill.darker(115);
    painter.setPen(QPen(palette().color(group, QPalette::Mid), 1));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(int(circle.height() * 0.6));
    painter.setFont(font);
    painter.setPen(palette().color(group, QPalette::ButtonText));
    painter.drawText(circle, Qt::AlignCenter, QStringLiteral("?"));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

}  // namespace kestovar::ui
