#pragma once
// Where the popover goes on screen. Pure functions over rectangles in the
// desktop's global coordinates, y growing downwards (as Qt has them), so they
// are tested without any window.
#include <optional>
#include <vector>

#include "shared/settings/Rect.h"
#include "shared/settings/StoredEnums.h"

namespace kestovar::ui {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// One screen: its whole area, and the part that windows may use (without panels).
struct ScreenArea {
    Rect frame;
    Rect available;
};

// The appearance constants that take effect: the popover has no arrow and no border.
struct PopoverConfiguration {
    double popoverToStatusItemPadding = 6.0;  // gap between the anchor and the attached popover
    double popoverToScreenPadding = 6.0;      // kept to a screen edge when pushed back onto the screen
    double cornerRadius = 16.0;
    double detachDistance = 50.0;  // an attached popover dropped this far or farther detaches
    double attachDistance = 40.0;  // a detached popover dropped nearer than this attaches
};

// The side of the anchor that an attached popover hangs from: below a panel at
// the top of the screen, above one at the bottom.
enum class PopoverEdge { below, above };

struct DropOutcome {
    PopoverMode mode;
    bool snap;  // put back at its place at the anchor
    bool operator==(const DropOutcome&) const = default;
};

namespace geometry {

inline double minX(const Rect& r) { return r.x; }
inline double maxX(const Rect& r) { return r.x + r.width; }
inline double midX(const Rect& r) { return r.x + r.width / 2; }
inline double minY(const Rect& r) { return r.y; }
inline double maxY(const Rect& r) { return r.y + r.height; }
inline double midY(const Rect& r) { return r.y + r.height / 2; }
inline Size sizeOf(const Rect& r) { return {r.width, r.height}; }
inline bool isZero(const Rect& r) { return r == Rect{}; }

// The screen that shows the anchor: the one holding its centre, else the one it
// overlaps most, else the nearest; nothing when there is no screen.
std::optional<ScreenArea> screenFor(const Rect& anchor, const std::vector<ScreenArea>& screens);

// Below the anchor unless the anchor sits in the lower half of its screen.
PopoverEdge preferredEdge(const Rect& anchor, const std::vector<ScreenArea>& screens);

// Moves the rectangle horizontally back onto the screen's frame, `padding` inside the edge it crossed.
Rect keepOnScreen(Rect rect, const Rect& screenFrame, double padding);

// The attached popover's origin: centred on the anchor, the padding away from it
// on `edge`, kept on the anchor's own screen.
Point popoverOrigin(const Rect& anchor, Size window, PopoverEdge edge, const std::vector<ScreenArea>& screens,
                    const PopoverConfiguration& config);

// Whether `p` lies in `r` (its far edges outside, as pixels count).
inline bool contains(const Rect& r, const Point& p) {
    return p.x >= minX(r) && p.x < maxX(r) && p.y >= minY(r) && p.y < maxY(r);
}
// Keeps at least 16 points of the window on the usable area, never above its
// top, and shrinks from the bottom (not below `minimumHeight`) what reaches below it.
Rect constrainFrame(Rect rect, const Rect& available, double minimumHeight);

// From the popover's side facing the anchor (centre of its top edge, or of its
// bottom edge when it hangs above) to the centre of the anchor's facing side.
double distanceFromAnchor(const Rect& frame, const Rect& anchor, PopoverEdge edge);
// The same, with the anchor moved sideways as far as the screen's edge pushes
// the attached popover: a popover hanging near that edge rests as close to its
// anchor as one in the open, so a nudge does not detach it and dropping it
// back at its place attaches it again. Without a push both are equal.
double distanceFromAttachedPlace(const Rect& frame, const Rect& anchor, PopoverEdge edge,
                                 const std::vector<ScreenArea>& screens, const PopoverConfiguration& config);

// The mode while the window is being dragged `distance` from the anchor.
PopoverMode modeWhileDragging(PopoverMode mode, double distance, const PopoverConfiguration& config);
// What a drop at `distance` from the anchor does.
DropOutcome dropAt(PopoverMode mode, double distance, const PopoverConfiguration& config);

// The saved frame to restore: not the zero rectangle, its size within the limits (bounds included).
std::optional<Rect> restorableFrame(const Rect& saved, Size minimum, Size maximum);

// The close button's top-left corner: 6 points left of and above the popover's.
Point closeButtonOrigin(const Rect& popoverFrame);

// The effect to draw: the stored one, except that the reversed rule is inactive
// while the popover is the active window and active otherwise.
PopoverBackgroundEffect effectiveBackgroundEffect(PopoverBackgroundEffect stored, bool popoverIsActive);

}  // namespace geometry
}  // namespace kestovar::ui
