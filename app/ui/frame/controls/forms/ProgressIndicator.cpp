/*
 * Switches a progress bar without text between busy and empty, then hands it to the caller's
 * configuration.
 */
#include "app/ui/frame/controls/forms/ProgressIndicator.h"

namespace kestovar::ui {

ProgressIndicator::ProgressIndicator(std::function<void(QProgressBar&)> configuration, QWidget* parent)
    : QProgressBar(parent), configuration_(std::move(configuration)) {
    setTextVisible(false);
    // Sets the stopped range and already runs the configuration once during construction.
    setAnimating(false);
}

void ProgressIndicator::setAnimating(bool animating) {
    animating_ = animating;
    if (animating) {
        setRange(0, 0);
    } else {
        setRange(0, 1);
        setValue(0);
    }
    if (configuration_) configuration_(*this);
}

}  // namespace kestovar::ui
