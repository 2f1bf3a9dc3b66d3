/*
 * Turns window events and the owner's requests into calls on the surface, and passes mode changes,
 * the finished close, lost activity and Escape on to the delegate. Placement rests on
 * attachmentRect_ and edge_: they give the attached origin and the distance that decides the mode
 * during a drag. A drag comes in as windowWillMove, windowIsBeingDragged, then
 * windowDraggingDidEnd. The two delayed fades draw numbers from one counter, and an end whose
 * number is outdated does nothing.
 */
#include "app/ui/frame/popover/PopoverWindowController.h"

#include <tuple>

#include "app/ui/frame/popover/MainQueueObservation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {

PopoverWindowController::PopoverWindowController(PopoverSurface& surface, PopoverAnchor& anchor,
                                                 PopoverWindowControllerDelegate& delegate,
                                                 PopoverConfiguration config)
    : surface_(surface), anchor_(anchor), delegate_(delegate), config_(config) {
    std::weak_ptr<int> life = lifetime_;
    // The pointer counts as inside over either window. Crossing from one to the other can give
    // false and then true; if that takes less than 0.1 s, the debounce passes on only the final
    // true and the button stays.
    hover_ = mouseInside_.combineLatest(closeButtonMouseInside_.eraseToAnyPublisher())
                 .map([](const std::tuple<bool, bool>& both) { return std::get<0>(both) || std::get<1>(both); })
                 .debounce(hoverDebounceSeconds, DispatchQueue::main())
                 .sink([this, life](bool inside) {
                     if (life.lock()) mouseInsideChanged(inside);
                 });
    // The stored effect is kept apart from the one applied, because the latter also depends on
    // whether the window is active and is worked out again when that changes.
    backgroundObservation_ =
        observeOnMain<PopoverBackgroundEffect>(keys::popoverBackgroundState(), life, [this](const auto& state) {
            backgroundState_ = state;
            updateBackgroundEffect();
        });
    restoreFrame();
}

PopoverWindowController::~PopoverWindowController() {
    // Ends the lifetime before anything else, so a queued step's lock() gives null and it returns
    // without touching a member.
    lifetime_.reset();
    hover_.cancel();
}

void PopoverWindowController::updateAttachmentRect() {
    const Rect anchor = anchor_.anchorRect();
    // A zero rectangle is ignored and the last usable one kept, so the attached place can still be
    // worked out.
    if (!geometry::isZero(anchor)) attachmentRect_ = anchor;
}

Point PopoverWindowController::attachedOrigin() const {
    return geometry::popoverOrigin(attachmentRect_, geometry::sizeOf(surface_.frame()), edge_, surface_.screens(),
                                   config_);
}

double PopoverWindowController::distanceFromAnchor(const Rect& frame) const {
    return geometry::distanceFromAttachedPlace(frame, attachmentRect_, edge_, surface_.screens(), config_);
}

void PopoverWindowController::constrainToScreen() {
    const Rect frame = surface_.frame();
    // Without a matching screen the frame stays as it is.
    const auto screen = geometry::screenFor(frame, surface_.screens());
    if (!screen) return;
    const Rect constrained = geometry::constrainFrame(frame, screen->available, surface_.minimumSize().height);
    if (!(constrained == frame)) surface_.setFrame(constrained);
}

void PopoverWindowController::show() {
    cancelFade();
    updateAttachmentRect();
    // The order matters: the edge is chosen from the fresh rectangle, snap() needs both, and the
    // screen limit corrects the snapped frame. Opening last shows the window already in place, and
    // moves made while it is hidden are not saved.
    edge_ = geometry::preferredEdge(attachmentRect_, surface_.screens());
    snap();
    constrainToScreen();
    surface_.open();
}

void PopoverWindowController::showWindow() {
    cancelFade();
    constrainToScreen();
    surface_.open();
}

void PopoverWindowController::close() {
    hideCloseButton();
    cancelFade();
    // With no close button shown, a first close takes 1; reopening sets the field to 0 and a
    // second close takes 2. The first end still arrives carrying 1, differs from 2 and returns, so
    // it cannot cut the second fade short.
    const std::uint64_t generation = fadeGeneration_ = nextGeneration_++;
    surface_.fadeOut(fadeOutSeconds);
    std::weak_ptr<int> life = lifetime_;
    DispatchQueue::main()->asyncAfter(fadeOutSeconds, [this, life, generation] {
        // The lifetime must be tested first: after destruction even reading fadeGeneration_ would
        // be invalid.
        if (!life.lock() || fadeGeneration_ != generation) return;
        // Cleared before the delegate is told, so isClosing() is already false if it asks.
        fadeGeneration_ = 0;
        surface_.hide();
        delegate_.windowDidClose();
    });
}

// Opening again during the fade keeps the window: the fade's end must not hide it.
void PopoverWindowController::cancelFade() {
    if (fadeGeneration_ == 0) return;
    fadeGeneration_ = 0;
    surface_.stopFade();
}

void PopoverWindowController::showCloseButton() {
    cancelCloseButtonFade();
    surface_.showCloseButton(geometry::closeButtonOrigin(surface_.frame()));
}

// The pointer coming back during the fade-out keeps the button: the fade's end must not hide it.
void PopoverWindowController::cancelCloseButtonFade() { closeButtonFadeGeneration_ = 0; }

void PopoverWindowController::hideCloseButton() {
    if (!surface_.closeButtonShown()) {
        log_.debug("Button is already hidden");
        return;
    }
    if (closeButtonFadeGeneration_ != 0) return;  // already fading out
    const std::uint64_t generation = closeButtonFadeGeneration_ = nextGeneration_++;
    surface_.fadeCloseButton(1, 0, closeButtonFadeOutSeconds);
    std::weak_ptr<int> life = lifetime_;
    DispatchQueue::main()->asyncAfter(closeButtonFadeOutSeconds, [this, life, generation] {
        if (!life.lock() || closeButtonFadeGeneration_ != generation) return;
        closeButtonFadeGeneration_ = 0;
        surface_.hideCloseButton();
    });
}

void PopoverWindowController::mouseInsideChanged(bool inside) {
    if (!closeButtonVisible_) return;
    if (!inside && lastMouseInside_) {
        hideCloseButton();
    } else if (inside && !lastMouseInside_) {
        // Fading in comes after showing, since the Qt surface sets the button to full opacity when
        // it shows it.
        showCloseButton();
        surface_.fadeCloseButton(0, 1, closeButtonFadeInSeconds);
    }
    lastMouseInside_ = inside;
}

void PopoverWindowController::setStayOnTop(bool onTop) {
    stayOnTop_ = onTop;
    surface_.setStaysOnTop(onTop);
}

void PopoverWindowController::windowWillMove() {
    updateAttachmentRect();
    isMoving_ = true;
}

void PopoverWindowController::windowIsBeingDragged() {
    const PopoverMode mode = delegate_.mode();
    const PopoverMode next = geometry::modeWhileDragging(mode, distanceFromAnchor(surface_.frame()), config_);
    // Told only on a change, as this runs for each step of a drag.
    if (next != mode) delegate_.setMode(next);
}

void PopoverWindowController::windowDraggingDidEnd() {
    // An end without a windowWillMove before it is ignored.
    if (!isMoving_) return;
    updateAttachmentRect();
    isMoving_ = false;
    const DropOutcome outcome = geometry::dropAt(delegate_.mode(), distanceFromAnchor(surface_.frame()), config_);
    if (outcome.mode != delegate_.mode()) delegate_.setMode(outcome.mode);
    // Snapping comes after the mode change and reads the frame afresh, so a size changed by the
    // delegate is taken into account.
    if (outcome.snap) snap();
}

void PopoverWindowController::snap() {
    Rect frame = surface_.frame();
    const Point origin = attachedOrigin();
    // Only the origin changes; the size is kept.
    frame.x = origin.x;
    frame.y = origin.y;
    surface_.setFrame(frame);
}

void PopoverWindowController::windowDidMove() {
    moveCloseButton();
    saveRestorationRect();
}

void PopoverWindowController::windowDidResize() {
    moveCloseButton();
    saveRestorationRect();
}

void PopoverWindowController::screenDidChange() {
    updateAttachmentRect();
    constrainToScreen();
    // Last, because the screen limit may have changed the frame the button is placed by.
    moveCloseButton();
}

void PopoverWindowController::moveCloseButton() {
    if (surface_.closeButtonShown()) surface_.moveCloseButton(geometry::closeButtonOrigin(surface_.frame()));
}

void PopoverWindowController::saveRestorationRect() {
    // A hidden window's frame is not written, and a failed write is ignored.
    if (surface_.isVisible()) (void)keys::popoverRestorationRect().write(surface_.frame());
}

void PopoverWindowController::restoreFrame() {
    const auto frame = geometry::restorableFrame(keys::popoverRestorationRect().read(), surface_.minimumSize(),
                                                 surface_.maximumSize());
    // With no usable saved frame the window keeps the one it has.
    if (frame) surface_.setFrame(*frame);
}

void PopoverWindowController::updateBackgroundEffect() {
    surface_.setBackgroundEffect(geometry::effectiveBackgroundEffect(backgroundState_, surface_.isActive()));
}

void PopoverWindowController::windowDidBecomeActive() { updateBackgroundEffect(); }

void PopoverWindowController::windowDidResignActive() {
    updateBackgroundEffect();
    delegate_.windowDidResignActive();
}

void PopoverWindowController::cancelOperation() { delegate_.cancelOperation(); }

}  // namespace kestovar::ui
