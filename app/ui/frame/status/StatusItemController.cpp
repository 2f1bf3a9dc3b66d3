#include "app/ui/frame/status/StatusItemController.h"

#include "platform/bundle/Localized.h"
#include "platform/dispatch/Clock.h"

namespace kestovar::ui {

namespace {

std::string tooltipFor(StatusItemController::Icon icon) {
    using Icon = StatusItemController::Icon;
    switch (icon) {
        case Icon::normal: return localized("Kestovar is filtering traffic", "Tooltip, Kestovar enabled");
        case Icon::disabled: return localized("Kestovar is monitoring traffic", "Tooltip, Kestovar disabled");
        case Icon::lockdown: return localized("Kestovar has locked Internet access", "Tooltip, Kestovar lockdown");
        case Icon::error:
            return localized("Kestovar has encountered an issue, click here to learn more", "Tooltip, Kestovar error");
        case Icon::blockedAccess: break;
    }
    return {};
}

}  // namespace

StatusItemController::StatusItemController(StatusItemButton* button) : button_(button) { setIcon(Icon::normal); }

void StatusItemController::setIcon(Icon icon) {
    log_.debug("Setting icon {}", static_cast<int>(icon));
    switch (icon) {
        case Icon::normal:
        case Icon::disabled:
            blinkerTimer_.reset();
            flashTimer_.reset();
            blink_.reset();
            setImage(icon == Icon::normal ? StatusImage::menuIcon : StatusImage::menuIconDisabled);
            setToolTip(tooltipFor(icon));
            return;
        case Icon::blockedAccess:
            // The blink pauses while the red image shows; blink_ remembers it for the flash's end.
            blinkerTimer_.reset();
            lastFlash_ = Clock::current()->uptime();
            if (flashTimer_) return;  // the running flash goes on, now measured from this event
            setImage(StatusImage::menuIconRed);
            flashTimer_ = std::make_unique<MainQueueTicker>(flashLength, flashLength, [this] { flashTick(); });
            return;
        case Icon::lockdown:
        case Icon::error:
            flashTimer_.reset();
            startBlink(icon, 0.0);
            setToolTip(tooltipFor(icon));
            return;
    }
}

void StatusItemController::startBlink(Icon icon, double firstTick) {
    blink_ = icon;
    blinkPhaseVisible_ = true;
    setImage(icon == Icon::lockdown ? StatusImage::menuIconLockdown : StatusImage::menuIconWarning);
    const double interval = icon == Icon::lockdown ? lockdownBlinkInterval : errorBlinkInterval;
    blinkerTimer_ = std::make_unique<MainQueueTicker>(firstTick < 0 ? interval : firstTick, interval,
                                                      [this] { blinkTick(); });
}

void StatusItemController::blinkTick() {
    if (!blink_) return;
    blinkPhaseVisible_ = !blinkPhaseVisible_;
    if (!blinkPhaseVisible_) {
        setImage(StatusImage::menuIcon);
        return;
    }
    setImage(*blink_ == Icon::lockdown ? StatusImage::menuIconLockdown : StatusImage::menuIconWarning);
}

void StatusItemController::flashTick() {
    // A tick a whole flash length after the latest event ends it (a tick is never early).
    if (saturatingSubtract(Clock::current()->uptime(), lastFlash_) < seconds(flashLength)) return;
    flashTimer_.reset();
    if (blink_) {
        // The lockdown or error state still holds: its blink goes on after the
        // flash, showing its own image for a whole period first.
        startBlink(*blink_, -1);
        return;
    }
    setImage(StatusImage::menuIcon);
}

void StatusItemController::setImage(StatusImage image) {
    if (button_) button_->setImage(image);
}

void StatusItemController::setToolTip(const std::string& text) {
    if (button_) button_->setToolTip(text);
}

}  // namespace kestovar::ui
