/*
 * Converts between the x coordinate of the knob's centre and a ratio from 0 to 1, and decides
 * drags from it. dragOrigin() fixes the origin at the press, and dragRatio() measures later
 * pointer positions against it.
 */
#include "app/ui/frame/controls/painted/SwitchGeometry.h"

#include <algorithm>

namespace kestovar::ui {

double SwitchGeometry::positionAt(double ratio) const {
    return offPosition() + ratio * (onPosition() - offPosition());
}

double SwitchGeometry::ratioAt(double position) const {
    const double travel = onPosition() - offPosition();
    if (!(travel > 0)) return 0;
    return std::clamp((position - offPosition()) / travel, 0.0, 1.0);
}

double SwitchGeometry::dragOrigin(bool isOn, double pressX) const {
    const double halfKnob = knobWidth() / 2;
    // With width 40 and height 22 the centres are 11 and 29. A press at 15 while on misses the
    // knob, so the origin is 29 and the ratio starts at 4/18.
    if (isOn && pressX < onPosition() - halfKnob) return onPosition();
    if (!isOn && pressX > offPosition() + halfKnob) return offPosition();
    return pressX;
}

double SwitchGeometry::dragRatio(bool isOn, double origin, double x) const {
    const double start = isOn ? onPosition() : offPosition();
    // std::clamp needs an upper bound no lower than the lower one, even in a narrow switch.
    const double position = std::clamp(start + (x - origin), offPosition(), std::max(offPosition(), onPosition()));
    return ratioAt(position);
}

SwitchRelease switchRelease(bool isOn, double dragProgress) {
    if (dragProgress < 0) return {!isOn, true};
    const bool releasedOn = dragProgress >= 0.5;
    return {releasedOn, releasedOn != isOn};
}

}  // namespace kestovar::ui
