#pragma once
// Geometry of the on/off switch for a given size: where the knob's centre lies
// off and on, how a drag moves it and what a release decides.

namespace kestovar::ui {

struct SwitchGeometry {
    double width = 0;
    double height = 0;

    // The knob is 2 points smaller than the height: 1 point of track around it.
    double knobWidth() const { return height - 2; }
    double offPosition() const { return knobWidth() / 2 + 1; }
    double onPosition() const { return width - knobWidth() / 2 - 1; }
    // Distance from the knob's centre to the far edge of a caption.
    double captionReach() const { return width - knobWidth() / 2 - 6.5; }

    // Knob centre for a position ratio (0 off, 1 on), and back; a switch too
    // narrow to travel answers ratio 0.
    double positionAt(double ratio) const;
    double ratioAt(double position) const;

    // Where a drag counts from: a press on the bare track beside the knob makes
    // the knob jump under the pointer.
    double dragOrigin(bool isOn, double pressX) const;
    // The knob's ratio while the pointer is at x, held between off and on.
    double dragRatio(bool isOn, double origin, double x) const;
};

struct SwitchRelease {
    bool isOn = false;
    bool sendsAction = false;
};

// The outcome of a mouse release. dragProgress < 0 means no drag happened (a
// click toggles); otherwise the side the knob was let go on wins at 0.5, and
// only a change of side sends the action.
SwitchRelease switchRelease(bool isOn, double dragProgress);

}  // namespace kestovar::ui
