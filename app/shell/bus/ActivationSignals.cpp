/*
 * Turns activation statuses into on/off signals through post_; the last status stored here is both
 * what the next one is compared with and what a resend repeats.
 */
#include "app/shell/bus/ActivationSignals.h"

namespace kestovar {

ActivationSignals::ActivationSignals(std::shared_ptr<Clock> clock, std::function<void(bool on)> post)
    : clock_(std::move(clock)), post_(std::move(post)) {}

void ActivationSignals::activationStatusChanged(const ActivationStatus& status) {
    ActivationStatus previous;
    previous.globalFilter = globalFilter_;
    previous.profileId = profileId_;
    const bool changed = status.isFilterChangeFrom(previous);
    globalFilter_ = status.globalFilter;
    profileId_ = status.profileId;
    if (changed) post_(globalFilter_);
}

bool ActivationSignals::resendRequested() {
    const Duration now = clock_->uptime();
    // A request at exactly 10 s is still dropped. Dropped requests leave lastAnswered_ alone, so
    // steady asking cannot postpone the next answer.
    if (lastAnswered_ && now - *lastAnswered_ <= seconds(resendInterval)) return false;
    lastAnswered_ = now;
    post_(globalFilter_);
    return true;
}

}  // namespace kestovar
