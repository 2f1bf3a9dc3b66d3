#pragma once
// The popover's two windows as the controllers drive them: the popover window
// and the round close button of a detached popover. The widgets implement it in
// the application; tests put a recording fake behind it.
#include <vector>

#include "app/ui/frame/popover/PopoverGeometry.h"

namespace kestovar::ui {

class PopoverSurface {
public:
    virtual ~PopoverSurface() = default;

    // The popover window.
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual Size minimumSize() const = 0;
    virtual Size maximumSize() const = 0;
    virtual bool isVisible() const = 0;
    // Whether a menu or other popup opened from the popover's content lies under `at` (screen
    // coordinates): such a window may reach past the popover's frame, and a press on it is the popover's.
    virtual bool popupContains(Point at) const = 0;
    // True while it is the active window (has the keyboard).
    virtual bool isActive() const = 0;
    // Shows it at its frame, fully opaque.
    virtual void open() = 0;
    // Brings it to the front and makes it the active window.
    virtual void activate() = 0;
    // Fades it towards transparent over `seconds`; only the looks: closing is the caller's.
    virtual void fadeOut(double seconds) = 0;
    // Stops a fade and makes it opaque again.
    virtual void stopFade() = 0;
    virtual void hide() = 0;
    virtual void setStaysOnTop(bool onTop) = 0;
    virtual void setBackgroundEffect(PopoverBackgroundEffect effect) = 0;

    virtual std::vector<ScreenArea> screens() const = 0;
    virtual bool applicationIsActive() const = 0;

    // The close button.
    virtual bool closeButtonShown() const = 0;
    // Shows it with its top-left corner at `origin`, fully opaque, above the popover.
    virtual void showCloseButton(Point origin) = 0;
    virtual void moveCloseButton(Point origin) = 0;
    // Animates its opacity; only the looks.
    virtual void fadeCloseButton(double from, double to, double seconds) = 0;
    virtual void hideCloseButton() = 0;
};

}  // namespace kestovar::ui
