// The data-limit thresholds: what a crossing reported by the tree's root does
// to the filter mode and to the published status.
#include "app/sessions/SessionController.h"

namespace kestovar {

void SessionController::thresholdReached(ThresholdType type, std::int64_t volume) {
    log_.info("Threshold reached {} with {} bytes", description(type), volume);
    // Until the active profile's traffic arrived the root measures against the
    // limits of the profile before; its word counts once the offsets are in.
    if (activationStatus_ && offsetsProfileId_ != std::optional<std::optional<std::int64_t>>(activationStatus_->profileId)) {
        log_.info("Threshold of an earlier profile's limits ignored");
        return;
    }
    applyThresholdAction(type, volume);
}

void SessionController::applyThresholdAction(ThresholdType type, std::int64_t volume) {
    if (!activationStatus_) return;
    if (!activationStatus_->globalFilter) {
        presentation_->setFilterMode(FilterMode::normal);
        currentSessionStatus_.filterMode = FilterMode::normal;
        currentSessionStatus_.reachedThreshold = ThresholdType::none;
        currentSessionStatus_.volumeAtThresholdReach = 0;
        lockdownProfileId_.reset();
        publishStatus();
        log_.error("Profile threshold reached but global filter isn't enabled, ignoring.");
        return;
    }
    switch (type) {
        case ThresholdType::none:
            presentation_->setFilterMode(FilterMode::normal);
            currentSessionStatus_.filterMode = FilterMode::normal;
            lockdownProfileId_.reset();
            break;
        case ThresholdType::warning:
            // Falling back from the limit to the warning level is no reason to
            // lift a lockdown: only the user's bypass or usage below the warning does.
            if (currentSessionStatus_.filterMode == FilterMode::lockdown) {
                log_.info("Warning threshold while locked down, lockdown kept");
            } else {
                presentation_->setFilterMode(FilterMode::normal);
                currentSessionStatus_.filterMode = FilterMode::normal;
            }
            break;
        case ThresholdType::alarm:
            if (activationStatus_->limitThresholdAction == TrafficLimitAction::notifyAndLockdown) {
                presentation_->setFilterMode(FilterMode::lockdown);
                currentSessionStatus_.filterMode = FilterMode::lockdown;
                lockdownProfileId_ = activationStatus_->profileId;
            }
            break;
    }
    currentSessionStatus_.reachedThreshold = type;
    currentSessionStatus_.volumeAtThresholdReach = volume;
    publishStatus();
}

void SessionController::userActivationRequest(const UserActivationRequest& request) {
    if (request.bypassLockdown.value_or(false)) applyThresholdAction(ThresholdType::none, 0);
    if (request.resetLive.value_or(false)) resetLiveMonitor();
}

// A lockdown belongs to the profile whose limit was reached: another profile
// starts unlocked, and locks again only when its own limits are reached.
void SessionController::liftLockdownOfOtherProfile(const ActivationStatus& next) {
    if (currentSessionStatus_.reachedThreshold == ThresholdType::none &&
        currentSessionStatus_.filterMode != FilterMode::lockdown)
        return;
    if (currentSessionStatus_.filterMode == FilterMode::lockdown && lockdownProfileId_ == next.profileId) return;
    if (currentSessionStatus_.filterMode == FilterMode::lockdown) {
        log_.info("Lifting the lockdown of profile {} for profile {}", lockdownProfileId_.value_or(0),
                  next.profileId.value_or(0));
        presentation_->setFilterMode(FilterMode::normal);
        currentSessionStatus_.filterMode = FilterMode::normal;
    }
    lockdownProfileId_.reset();
    currentSessionStatus_.reachedThreshold = ThresholdType::none;
    currentSessionStatus_.volumeAtThresholdReach = 0;
    publishStatus();
}

// After a profile's offsets replaced another's, the root may already stand
// beyond a threshold without announcing it again: its state is taken as the
// crossing the new profile reached.
void SessionController::reconcileThresholds() {
    const auto state = presentation_->thresholdState();
    if (state.reached == currentSessionStatus_.reachedThreshold) return;
    if (state.reached == ThresholdType::none) return;
    applyThresholdAction(state.reached, state.usage);
}

}  // namespace kestovar
