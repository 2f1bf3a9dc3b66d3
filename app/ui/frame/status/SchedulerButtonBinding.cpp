/*
 * Turns each scheduler button state into what a Qt button shows. The icon is redrawn for every
 * state, with the button's pixel ratio and text colour read at that moment.
 */
#include "app/ui/frame/status/SchedulerButtonBinding.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "app/ui/frame/status/DynamicClockImage.h"

namespace kestovar::ui {

void applySchedulerButtonState(QAbstractButton& button, const SchedulerButtonState& state) {
    constexpr int side = 16;
    const qreal scale = button.devicePixelRatioF();
    // A ratio of 1.5 gives a 24-pixel image; tagged with that ratio below, it still counts as 16
    // logical units.
    const int pixels = static_cast<int>(side * scale);
    QImage image = DynamicClockImage::image(state.icon, pixels);
    {
        // A template image: it takes the button's text colour.
        QPainter painter(&image);
        // SourceIn keeps the drawn alpha and replaces only the colour, so cut-out hands stay
        // transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), button.palette().color(QPalette::ButtonText));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(scale);
    button.setIcon(QIcon(pixmap));
    button.setIconSize(QSize(side, side));
    button.setVisible(state.visible);
    button.setToolTip(QString::fromStdString(state.tooltip));
}

Cancellable bindSchedulerButton(QAbstractButton& button, const AnyPublisher<SchedulerButtonState>& states) {
    return states.sink([&button](const SchedulerButtonState& state) { applySchedulerButtonState(button, state); });
}

}  // namespace kestovar::ui
