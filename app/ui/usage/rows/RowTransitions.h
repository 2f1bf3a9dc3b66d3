#pragma once
// How the list row's check box and details chevron come and go, as plain
// numbers over an animation's progress, so that every frame is tested without
// a widget. The box slides in from the row's leading edge while it fades in,
// and only fades out; the chevron grows from a quarter of its size on a lively
// spring while it fades in, and only fades out.
namespace kestovar::ui {

// The platform's default animation: ease-in-out over this long.
inline constexpr double kDefaultAnimationSeconds = 0.35;

// The chevron's spring (mass 0.15, stiffness 1.5, damping 0.3, at rest at the start), played five times
// as fast: its value over seconds since it started, 0 at the start, overshooting 1 and settling on it.
double chevronSpring(double seconds);
// How long the spring is played: by then it stays within half a percent of 1.
inline constexpr double kChevronSpringSeconds = 1.1;
// The spring over an animation's progress (0 to 1 over kChevronSpringSeconds), exactly 1 at the end.
double chevronSpringEasing(double progress);

// A slot's look at `shown` (0 gone, 1 fully in).
struct SlotFrame {
    double offset;   // how far the content stands toward the leading edge, as a part of its width
    double opacity;  // 0 to 1
    double width;    // the part of its width the slot takes in the row, so its neighbours make way
    friend bool operator==(const SlotFrame&, const SlotFrame&) = default;
};
// Coming in: slides from one width before the leading edge and fades in.
SlotFrame checkBoxInsertion(double shown);
// Going: fades where it stands.
SlotFrame checkBoxRemoval(double shown);

// The chevron's look at a value of its animation.
struct ChevronFrame {
    double scale;
    double opacity;
    friend bool operator==(const ChevronFrame&, const ChevronFrame&) = default;
};
// Coming in on the spring's value: from a quarter of its size and transparent.
ChevronFrame chevronInsertion(double spring);
// Going: fades at full size.
ChevronFrame chevronRemoval(double shown);

}  // namespace kestovar::ui
