/*
 * Turns the scroll area's events into calls on its delegate: size, palette and style changes
 * request a new background, while being shown or changing screen may report the scale. Each
 * handler lets the base class process the event first.
 */
#include "app/ui/frame/controls/views/KVScrollView.h"

#include <QEvent>

#include "app/ui/frame/controls/views/KVScrollViewDelegate.h"

namespace kestovar::ui {

KVScrollView::KVScrollView(QWidget* parent) : QScrollArea(parent) {}

bool KVScrollView::event(QEvent* event) {
    const bool handled = QScrollArea::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal) reportScale();
    return handled;
}

void KVScrollView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateBackground();
}

void KVScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    updateBackground();
}

void KVScrollView::updateBackground() {
    if (delegate_) delegate_->updateBackgroundLayer();
}

void KVScrollView::reportScale() {
    // Returning before the ratio is recorded means a delegate set later still gets its first
    // report.
    if (!delegate_) return;
    const double scale = devicePixelRatioF();
    if (scale == reportedScale_) return;
    reportedScale_ = scale;
    delegate_->backgroundContentsScaleChanged(scale);
}

}  // namespace kestovar::ui
