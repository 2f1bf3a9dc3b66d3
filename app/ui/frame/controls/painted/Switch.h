#pragma once
// The on/off switch under an owner's control: the owner's state is shown on
// every apply(), and a flip by the user is reported to the owner's current
// onClick instead of changing that state. The owner decides what happens; the
// next apply() shows the result.
#include <QWidget>
#include <functional>

#include "app/ui/frame/controls/painted/OSXSwitch.h"

namespace kestovar::ui {

class Switch : public QWidget {
    Q_OBJECT
public:
    using Configuration = std::function<void(OSXSwitch&)>;
    using OnClick = std::function<void(bool isOn)>;

    // Makes the switch, named for screen readers by `labels`, and runs `configuration` on it once (texts,
    // font, ...).
    explicit Switch(const OSXSwitch::AccessibleLabels& labels, const Configuration& configuration = {},
                    QWidget* parent = nullptr);

    // The owner's current view: moves the switch to `state` without reporting
    // anything, and makes `onClick` (may be empty) the receiver of later flips.
    void apply(bool state, OnClick onClick);

    OSXSwitch* control() const { return control_; }

private:
    void switchToggled(bool isOn);

    OSXSwitch* control_;
    OnClick onClick_;
};

}  // namespace kestovar::ui
