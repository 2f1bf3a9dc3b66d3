// The content filter's steps: status check, activation request, waiting for
// the filter to run, and the post-install check that the extension answers.
#include "app/onboarding/machine/OnboardingController.h"

namespace kestovar::onboarding {

// Asks for the status and hands over filterActivationChecked as the continuation, so the choice of
// the next state is made there and not on return from this call.
void OnboardingController::checkFilterActivation() {
    log_.info("Checking filter status");
    loadFilterStatus(true, &OnboardingController::filterActivationChecked);
}

// A failed status query is a dead end. Otherwise a running filter goes straight to the
// post-install check, a new install stops until activation is asked for, and any other install
// requests activation at once.
void OnboardingController::filterActivationChecked(const ExtensionControl::FilterStatusResult& result) {
    if (const auto* error = std::get_if<OnboardingError>(&result)) {
        log_.error("Error checking filter status {}", error->description);
        reachDeadEnd(DeadEndReason::filterStatusUnavailable, *error);
        return;
    }
    // Tested before the real status, so a simulated failure wins even when the filter is already
    // running.
    if (takeSimulatedFailure("SimulateActivationErrors") > 0) {
        setState(State::filterActivationError, [this] { filterActivationFailed(); });
        return;
    }
    if (std::get<ExtensionPointStatus>(result) == ExtensionPointStatus::running) {
        log_.info("Filter is activated");
        setState(State::postInstallCheck, [this] { postInstallCheck(); });
    } else if (newInstall_) {
        log_.info("Initial install, requesting permission to enable filter");
        // No action is passed with this state: nothing here starts the activation request, and the
        // machine stays put until something else moves it on.
        setState(State::waitUserFilterActivationRequest);
    } else {
        log_.info("Filter needs activation");
        setState(State::requestActivateFilter, [this] { requestFilterActivation(); });
    }
}

void OnboardingController::requestFilterActivation() {
    // Subscribing comes before the request, so that a status change the request causes cannot slip
    // by unheard.
    subscribeToFilterStatus();
    environment_.extension->setFilter(
        true, [weak = weak_from_this(), epoch = stateEpoch_](const std::optional<OnboardingError>& error) {
            whileInState(weak, epoch,
                         [error](OnboardingController& self) { self.filterActivationRequestCompleted(error); });
        });
}

void OnboardingController::subscribeToFilterStatus() {
    log_.debug("Subscribing to filter status");
    // A repeated request keeps the live subscription and its number; a second sink would report
    // each change twice.
    if (filterStatusSubscription_.isActive()) return;
    // Numbers each subscription so that queued statuses can be told apart. If subscription 1 is
    // cancelled and 2 starts, a status queued under 1 no longer matches and is dropped.
    const auto subscription = ++filterSubscriptionId_;
    filterStatusSubscription_ = environment_.extension->filterStatusChanges().sink(
        [weak = weak_from_this(), subscription](ExtensionPointStatus status) {
            auto self = weak.lock();
            if (!self) return;
            // The sink only queues the status; logging and state changes happen in the queued
            // block, which locks the weak pointer again because the controller may be gone by
            // then.
            self->enqueue([weak, subscription, status] {
                auto self = weak.lock();
                // Statuses still on their way when the subscription ended are not followed.
                if (!self || subscription != self->filterSubscriptionId_ || !self->filterStatusSubscription_.isActive())
                    return;
                self->log_.debug("Filter activation changed to {}", extensionPointStatusText(status));
                self->filterStatusChanged(status);
            });
        });
}

void OnboardingController::unsubscribeFromFilterStatus() {
    if (!filterStatusSubscription_.isActive()) return;
    log_.debug("Unsubscribing from filter status");
    // Cancelling leaves filterSubscriptionId_ as it is, so until the next subscription it is the
    // isActive() test in the queued block that drops late statuses.
    filterStatusSubscription_.cancel();
}

void OnboardingController::filterStatusChanged(ExtensionPointStatus status) {
    log_.info("Filter state changed to {}", extensionPointStatusText(status));
    // Only a running status moves the machine. This return also comes before the simulated failure
    // is taken, so other statuses do not use one up.
    if (status != ExtensionPointStatus::running) return;
    if (takeSimulatedFailure("SimulateActivationErrors") > 0) {
        setState(State::filterActivationError, [this] { filterActivationFailed(); });
        return;
    }
    log_.info("Filter is running.");
    setState(State::filterLaunchWait, [this] { waitForFilterLaunch(); });
}

void OnboardingController::filterActivationRequestCompleted(const std::optional<OnboardingError>& error) {
    if (error) {
        // Stored before the state changes, so that whatever reacts to filterActivationError
        // already finds the reason.
        lastInstallationError = error;
        log_.error("Filter activation request failed with error {}", error->description);
        setState(State::filterActivationError, [this] { filterActivationFailed(); });
        return;
    }
    log_.info("Filter activation request successful");
    // An accepted request clears the error of an earlier attempt. Acceptance does not mean the
    // filter runs, hence the wait that follows.
    lastInstallationError = std::nullopt;
    setState(State::filterWait, [this] { startFilterActivationMonitoring(); });
}

// Both timers belong to `filterWait`: leaving it ends them.
void OnboardingController::startFilterActivationMonitoring() {
    afterDelay(kFilterPollInterval, [](OnboardingController& self) { self.pollFilterStatus(); });
    afterDelay(kFilterActivationTimeout, [](OnboardingController& self) {
        self.log_.error(
            "Did not receive activation success notification withing 10 seconds of filter activation request, filter "
            "could not be enabled");
        self.setState(State::filterActivationError, [&self] { self.filterActivationFailed(); });
    });
}

void OnboardingController::pollFilterStatus() {
    log_.info("Polling wait for NE filter state report");
    loadFilterStatus(false, &OnboardingController::filterStatusPolled);
    // Armed without waiting for the answer to the query above, so a slow or failed answer does not
    // end the polling.
    afterDelay(kFilterPollInterval, [](OnboardingController& self) { self.pollFilterStatus(); });
}

void OnboardingController::filterStatusPolled(const ExtensionControl::FilterStatusResult& result) {
    const auto* status = std::get_if<ExtensionPointStatus>(&result);
    // A failed query is passed over: the next poll is already armed, and the activation timeout
    // bounds the wait.
    if (!status) return;
    if (*status == ExtensionPointStatus::running) {
        log_.info("Filter found to be running while polling, requesting a notification update");
        // Polling never changes the state itself. It asks for a fresh notification, and the move
        // to filterLaunchWait is made in filterStatusChanged, the same path as for an unprompted
        // change.
        environment_.extension->refreshFilterStatus();
    } else {
        log_.info("Filter not running, waiting…");
    }
}

void OnboardingController::filterActivationFailed() { countInstallationError(); }

void OnboardingController::waitForFilterLaunch() {
    log_.info("Stalling to wait for filter to finish launching");
    // A running status can come before the filter has finished launching, so the availability
    // check is held back for this pause.
    afterDelay(kFilterLaunchPause, [](OnboardingController& self) {
        self.setState(State::postInstallCheck, [&self] { self.postInstallCheck(); });
    });
}

void OnboardingController::postInstallCheck() {
    log_.info("Checking post-installation filter availability");
    environment_.extension->checkAvailability(
        false, [weak = weak_from_this(), epoch = stateEpoch_](ExtensionControl::Availability result) {
            whileInState(weak, epoch, [result](OnboardingController& self) { self.postInstallCheckResult(result); });
        });
}

// Entry for a result that arrives without an epoch. It is matched by comparing the current state,
// inside the queued block because the state may change before that block runs.
void OnboardingController::postInstallCheckCompleted(ExtensionControl::Availability result) {
    // May come on the connection's queue: the fields and published values change on the machine's queue only.
    enqueue([weak = weak_from_this(), result] {
        auto self = weak.lock();
        if (!self) return;
        if (self->state.get() != State::postInstallCheck) {
            self->log_.info("Dropping post-install check result in state {}", onboardingStateName(self->state.get()));
            return;
        }
        self->postInstallCheckResult(result);
    });
}

void OnboardingController::postInstallCheckResult(ExtensionControl::Availability result) {
    // Cleared whatever the result. After a failed check, a later pass through
    // filterActivationChecked that finds the filter stopped requests activation directly instead
    // of waiting for the user.
    newInstall_ = false;
    // Taken before the result is looked at, so a simulated failure replaces even a good result and
    // is reported as a connection error.
    if (takeSimulatedFailure("SimulateCheckErrors") > 0) {
        lastInstallationError = clientError(ContentFilterClient::ClientError::cannotConnect);
        setState(State::installationError, [this] { countInstallationError(); });
        return;
    }
    if (result == ExtensionControl::Availability::installed) {
        log_.info("Network extension available");
        setState(State::filterReady, [this] { prepareConfigurationStore(); });
        return;
    }
    log_.error("Network extension not available during post-install check, abort");
    // The program's own reason, when it ended without serving: "cannot connect" alone leaves nothing to act on.
    const auto why = environment_.extension->whyFilterCannotServe();
    if (why) log_.error("The filter program ended: {}", *why);
    // The error is set before entering installationError, as in the simulated case, so both paths
    // leave a reason behind.
    lastInstallationError = why ? cannotServeError(*why) : clientError(ContentFilterClient::ClientError::cannotConnect);
    setState(State::installationError, [this] { countInstallationError(); });
}

}  // namespace kestovar::onboarding
