/*
 * Opens and closes the popover and switches it between attached and detached mode. Calls change
 * the state here and pass the window work to the controller, and windowDidClose brings the state
 * back in line once the window has gone. While the monitor runs, a press elsewhere or the loss of
 * activation closes the popover through close(). Blocks queued for later hold a weak copy of
 * lifetime_ and check it before they touch this object.
 */
#include "app/ui/frame/popover/Popover.h"

#include "app/ui/frame/popover/MainQueueObservation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {

Popover::Popover(PopoverSurface& surface, PopoverAnchor& anchor, Environment environment,
                 PopoverConfiguration configuration)
    : surface_(surface), anchor_(anchor), environment_(std::move(environment)) {
    windowController_ = std::make_unique<PopoverWindowController>(surface, anchor, *this, configuration);
    std::weak_ptr<int> life = lifetime_;
    // observeOnMain applies the current value at once, so the window controller must already
    // exist.
    stayOnTopObservation_ = observeOnMain<bool>(keys::popoverStaysOnTop(), life, [this](const bool& onTop) {
        stayOnTop_ = onTop;
        windowController_->setStayOnTop(onTop);
    });
    closeRequest_ = NotificationCenter::defaultCenter().addObserver(kClosePopoverRequestNotification,
                                                                    DispatchQueue::main(), [this, life] {
                                                                        if (life.lock()) close();
                                                                    });
    // Read once, without the mode-change steps: a detached popover reopens at its frame on the first click.
    mode_ = keys::popoverRestorationMode().read();
}

Popover::~Popover() {
    closeRequest_.cancel();
    stopMonitor();
    // Blocks still waiting on the main queue now find the token gone and do nothing.
    lifetime_.reset();
}

void Popover::toggle() {
    if (mode_ == PopoverMode::attached) {
        // If a press on the icon closed the popover at uptime 10.0, the click that follows within
        // focusLossClickSeconds finds it closed and is ignored. A later click opens it.
        const Duration now = DispatchQueue::main()->clock()->uptime();
        if (!isShowing_ && focusLostAt_ && now - *focusLostAt_ < seconds(focusLossClickSeconds)) return;
        isShowing_ ? close() : show();
        return;
    }
    // A detached window closes on the icon's click only if it is visible, not already closing, in
    // the active application or kept on top, and the setting allows it. Otherwise the click shows
    // it and brings it forward.
    if (windowController_ && surface_.isVisible() && !windowController_->isClosing() &&
        (surface_.applicationIsActive() || keys::popoverStaysOnTop().read()) && keys::clickIconToClose().read()) {
        close();
        return;
    }
    isShowing_ = true;
    closeNotified_ = false;
    windowController_->showWindow();
    surface_.activate();
    windowController_->setCloseButtonVisible(true);
    windowController_->showCloseButton();
}

void Popover::show() {
    // Done before the early return, so a repeated show still restores the highlight.
    highlightStatusItem(true);
    if (isShowing_) return;
    isShowing_ = true;
    closeNotified_ = false;
    startMonitor();
    windowController_->show();
    if (!voiceOverRunning()) return;
    std::weak_ptr<int> life = lifetime_;
    DispatchQueue::main()->asyncAfter(voiceOverFocusDelaySeconds, [this, life] {
        // The popover may have been closed during the delay, and must not be activated then.
        if (life.lock() && isShowing_) surface_.activate();
    });
}

void Popover::close() {
    highlightStatusItem(false);
    if (!isShowing_) return;
    // Cleared before the controller is called, so a second close arriving meanwhile returns at the
    // check above.
    isShowing_ = false;
    stopMonitor();
    if (!windowController_) return;
    windowController_->close();
    notifyClosed();
    closeNotified_ = true;
}

void Popover::windowDidClose() {
    isShowing_ = false;
    if (keys::closeToReattach().read()) setMode(PopoverMode::attached);
    // A close through close() told the delegate already; the close button comes straight here.
    if (!closeNotified_) notifyClosed();
    // Reset for the next showing, whichever way this one ended.
    closeNotified_ = false;
    highlightStatusItem(false);
}

void Popover::notifyClosed() {
    if (delegate_) delegate_->popoverDidClose(DispatchQueue::main()->clock()->now());
}

void Popover::setMode(PopoverMode mode) {
    const PopoverMode previous = mode_;
    mode_ = mode;
    (void)keys::popoverRestorationMode().write(mode);
    // The mode has been stored by now even if it is unchanged; only the window steps are skipped.
    if (previous == mode) {
        log_.debug("Mode was not actually changed");
        return;
    }
    if (!windowController_) return;
    if (mode == PopoverMode::detached) {
        // Without the monitor, presses elsewhere and lost activation leave the detached window
        // open.
        stopMonitor();
        windowController_->setCloseButtonVisible(true);
        windowController_->showCloseButton();
        highlightStatusItem(false);
    } else {
        windowController_->setCloseButtonVisible(false);
        windowController_->hideCloseButton();
        // A hidden popover gets its monitor and highlight from show() instead.
        if (surface_.isVisible()) {
            startMonitor();
            highlightStatusItem(true);
        }
    }
}

void Popover::highlightStatusItem(bool highlighted) {
    if (voiceOverRunning()) return;
    std::weak_ptr<int> life = lifetime_;
    // Requests run in the order they were queued, so a close followed at once by a show leaves the
    // icon highlighted.
    DispatchQueue::main()->async([this, life, highlighted] {
        if (life.lock()) anchor_.setHighlighted(highlighted);
    });
}

void Popover::startMonitor() {
    if (monitorRunning_) return;
    // Set even when the environment has no monitor, because windowDidResignActive and
    // mouseDownAnywhere act only while this flag is true.
    monitorRunning_ = true;
    if (environment_.mouseDownMonitor) environment_.mouseDownMonitor->start();
}

void Popover::stopMonitor() {
    if (!monitorRunning_) return;
    monitorRunning_ = false;
    if (environment_.mouseDownMonitor) environment_.mouseDownMonitor->stop();
}

void Popover::closeForClickElsewhere() {
    // A click on the icon closes the popover on its way: remembered, so that the icon's click does not reopen
    // it.
    focusLostAt_ = DispatchQueue::main()->clock()->uptime();
    close();
}

void Popover::windowDidResignActive() {
    if (!monitorRunning_) return;
    closeForClickElsewhere();
}

void Popover::mouseDownAnywhere(Point at) {
    if (!monitorRunning_ || !surface_.isVisible()) return;
    // The point has to be in the same coordinates as the surface's frame.
    if (geometry::contains(surface_.frame(), at)) return;
    // An item of one of its menus: the menu applies it and closes itself, the popover stays.
    if (surface_.popupContains(at)) return;
    log_.debug("Mouse down outside the popover");
    closeForClickElsewhere();
}

void Popover::cancelOperation() {
    // A handler replaces the default, so it alone decides whether the popover closes.
    if (escapeHandler_) {
        escapeHandler_();
        return;
    }
    if (isShowing_) close();
}

}  // namespace kestovar::ui
