#include "app/ui/usage/root/HeightTransition.h"

#include <QSignalBlocker>
#include <cmath>

#include "app/ui/usage/rows/RowTransitions.h"

namespace kestovar::ui {

HeightTransition::HeightTransition(QWidget* widget) : QObject(widget), widget_(widget) {
    animation_.setDuration(static_cast<int>(std::lround(kDefaultAnimationSeconds * 1000)));
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        showHeight(value.toInt());
    });
    // The last frame lands on the target exactly, and a widget gone to nothing leaves the layout.
    connect(&animation_, &QVariantAnimation::finished, this, [this] { showHeight(target_); });
}

void HeightTransition::setTarget(int height, bool animated) {
    if (!widget_) return;
    const bool running = animation_.state() == QAbstractAnimation::Running;
    if (height == target_ && (running || widget_->height() == height || !widget_->isVisible())) return;
    target_ = height;
    animation_.stop();
    const int from = widget_->isVisible() ? widget_->height() : 0;
    if (!animated || from == height) {
        showHeight(height);
        return;
    }
    {
        // Setting the values would send the stopped animation's value at its old time: no height to show.
        const QSignalBlocker quiet(&animation_);
        animation_.setStartValue(from);
        animation_.setEndValue(height);
    }
    widget_->setFixedHeight(from);
    widget_->setVisible(true);
    animation_.start();
}

void HeightTransition::showHeight(int height) {
    if (!widget_) return;
    widget_->setFixedHeight(height);
    const bool settled = animation_.state() != QAbstractAnimation::Running;
    widget_->setVisible(height > 0 || !settled);
}

}  // namespace kestovar::ui
