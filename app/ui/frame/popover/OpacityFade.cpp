/*
 * Drives a window's opacity from a single animation, which run restarts and set stops, so the
 * latest call decides the opacity.
 */
#include "app/ui/frame/popover/OpacityFade.h"

#include <cmath>

namespace kestovar::ui {

OpacityFade::OpacityFade(QWidget* window) : QObject(window), window_(window) {
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { window_->setWindowOpacity(value.toDouble()); });
}

void OpacityFade::run(double from, double to, double seconds, QEasingCurve::Type curve) {
    animation_.stop();
    animation_.setStartValue(from);
    animation_.setEndValue(to);
    // Seconds become whole milliseconds, so 0.25 gives 250.
    animation_.setDuration(int(std::lround(seconds * 1000)));
    animation_.setEasingCurve(curve);
    // Applied directly, so the window has the start opacity before the animation runs.
    window_->setWindowOpacity(from);
    animation_.start();
}

void OpacityFade::set(double opacity) {
    animation_.stop();
    window_->setWindowOpacity(opacity);
}

}  // namespace kestovar::ui
