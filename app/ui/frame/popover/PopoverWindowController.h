#pragma once
// Everything geometric about the popover's windows: placing the window at the
// anchor and keeping it on the anchor's screen, attaching and detaching it by
// dragging, snapping it back, the 0.4 s fade when it closes, the close button of
// a detached popover (shown on hover, hidden 0.1 s after the pointer leaves
// with a 0.35 s fade), the saved frame and the background effect. UI-free: it
// drives a PopoverSurface; every delay runs on the main queue's clock.
#include <cstdint>
#include <memory>

#include "app/ui/frame/popover/PopoverAnchor.h"
#include "app/ui/frame/popover/PopoverGeometry.h"
#include "app/ui/frame/popover/PopoverSurface.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"

namespace kestovar::ui {

// What the window controller asks of the popover that owns it.
class PopoverWindowControllerDelegate {
public:
    virtual ~PopoverWindowControllerDelegate() = default;
    virtual PopoverMode mode() const = 0;
    virtual void setMode(PopoverMode mode) = 0;
    // The close's fade has finished and the window is hidden.
    virtual void windowDidClose() = 0;
    // The popover window stopped being the active window: a click elsewhere.
    virtual void windowDidResignActive() = 0;
    // Escape reached the window (the content did not take it).
    virtual void cancelOperation() = 0;
};

class PopoverWindowController {
public:
    static constexpr double fadeOutSeconds = 0.4;
    static constexpr double closeButtonFadeOutSeconds = 0.35;
    static constexpr double closeButtonFadeInSeconds = 0.25;
    static constexpr double hoverDebounceSeconds = 0.1;

    // Restores the saved frame and applies the stored background effect.
    PopoverWindowController(PopoverSurface& surface, PopoverAnchor& anchor, PopoverWindowControllerDelegate& delegate,
                            PopoverConfiguration config = {});
    ~PopoverWindowController();
    PopoverWindowController(const PopoverWindowController&) = delete;
    PopoverWindowController& operator=(const PopoverWindowController&) = delete;

    // Opens attached, at the anchor.
    void show();
    // Opens where the window is (detached).
    void showWindow();
    // Fades the window out, then hides it and tells the popover. Opening again
    // before the fade ends cancels it.
    void close();
    bool isClosing() const { return fadeGeneration_ != 0; }

    void showCloseButton();
    void hideCloseButton();
    bool closeButtonVisible() const { return closeButtonVisible_; }
    void setCloseButtonVisible(bool visible) { closeButtonVisible_ = visible; }

    bool stayOnTop() const { return stayOnTop_; }
    void setStayOnTop(bool onTop);

    void updateAttachmentRect();
    Rect attachmentRect() const { return attachmentRect_; }
    PopoverEdge edge() const { return edge_; }
    double distanceFromAnchor(const Rect& frame) const;
    // Where the attached popover goes for the current anchor and window size.
    Point attachedOrigin() const;

    // Events of the windows.
    void windowWillMove();
    void windowIsBeingDragged();
    void windowDraggingDidEnd();
    void windowDidMove();
    void windowDidResize();
    void screenDidChange();
    void windowDidBecomeActive();
    void windowDidResignActive();
    void cancelOperation();
    void mouseInsideWindow(bool inside) { mouseInside_.send(inside); }
    void mouseInsideCloseButton(bool inside) { closeButtonMouseInside_.send(inside); }
    void closeButtonClicked() { close(); }

private:
    void constrainToScreen();
    void snap();
    void moveCloseButton();
    void saveRestorationRect();
    void restoreFrame();
    void updateBackgroundEffect();
    void mouseInsideChanged(bool inside);
    void cancelFade();
    void cancelCloseButtonFade();

    PopoverSurface& surface_;
    PopoverAnchor& anchor_;
    PopoverWindowControllerDelegate& delegate_;
    const PopoverConfiguration config_;
    const Logger log_{"PopoverWindowController"};
    bool stayOnTop_ = true;
    PopoverEdge edge_ = PopoverEdge::below;
    Rect attachmentRect_;
    bool lastMouseInside_ = false;
    bool closeButtonVisible_ = false;
    bool isMoving_ = false;
    PopoverBackgroundEffect backgroundState_ = PopoverBackgroundEffect::active;
    // Non-zero while a fade's end is pending; the end acts only while its number is current.
    std::uint64_t fadeGeneration_ = 0;
    std::uint64_t closeButtonFadeGeneration_ = 0;
    std::uint64_t nextGeneration_ = 1;
    CurrentValueSubject<bool> mouseInside_{false};
    CurrentValueSubject<bool> closeButtonMouseInside_{false};
    // Queued steps hold it weakly, so none runs after the controller is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    Cancellable hover_;
    DefaultsObservation backgroundObservation_;
};

}  // namespace kestovar::ui
