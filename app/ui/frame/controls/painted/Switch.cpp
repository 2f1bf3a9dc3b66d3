#include "app/ui/frame/controls/painted/Switch.h"

#include <QHBoxLayout>

#include "app/ui/frame/controls/painted/OSXSwitch.h"

namespace kestovar::ui {

Switch::Switch(const OSXSwitch::AccessibleLabels& labels, const Configuration& configuration, QWidget* parent)
    : QWidget(parent), control_(new OSXSwitch(labels, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(control_);
    setFocusProxy(control_);
    if (configuration) configuration(*control_);
    connect(control_, &OSXSwitch::toggledByUser, this, &Switch::switchToggled);
}

void Switch::apply(bool state, OnClick onClick) {
    // Later flips go to the owner's latest handler, not the one of the first apply.
    onClick_ = std::move(onClick);
    control_->setIsOn(state);
}

void Switch::switchToggled(bool isOn) {
    if (onClick_) onClick_(isOn);
}

}  // namespace kestovar::ui
