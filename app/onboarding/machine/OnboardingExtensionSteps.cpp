// The system extension's steps: pre-flight and version checks, restart
// attempts, upgrade, installation, removal and uninstall.
#include "app/onboarding/machine/OnboardingController.h"
#include "app/ui/frame/base/Alerts.h"
#include "platform/defaults/UserDefaults.h"

namespace kestovar::onboarding {

namespace {

using ActivationStatus = ExtensionControl::ActivationStatus;

bool isFilterError(const OnboardingError& error) { return error.domain == kFilterConfigurationErrorDomain; }

// The states in which activation statuses still count. The error states are among them, so a later
// status of the same request can move the machine on; checkFilterActivation is not, so statuses
// that come after it was entered are dropped.
const std::initializer_list<OnboardingState> kInstallStates{
    OnboardingState::installExtension,    OnboardingState::installRequestSent,
    OnboardingState::installAwaitingUserApproval, OnboardingState::installRequiresReboot,
    OnboardingState::installationError,   OnboardingState::installationFailure};

}  // namespace

void OnboardingController::preFlightCheck() {
    loadFilterStatus(true, &OnboardingController::preFlightCheckCompleted);
}

// A load error and a filter that is not running end alike: the user is asked to approve the
// installation and newInstall_ is set. Only a running filter leads to the version check.
void OnboardingController::preFlightCheckCompleted(const ExtensionControl::FilterStatusResult& result) {
    if (const auto* error = std::get_if<OnboardingError>(&result)) {
        log_.error("Pre-flight check failed with error {}", error->description);
        newInstall_ = true;
        setState(State::waitUserInstallApproval);
        return;
    }
    if (std::get<ExtensionPointStatus>(result) == ExtensionPointStatus::running) {
        log_.info("Extension appears to be running, will check version");
        setState(State::checkExtensionVersion, [this] { checkExtensionVersion(); });
        return;
    }
    log_.info("Extension is not running, will install");
    newInstall_ = true;
    setState(State::waitUserInstallApproval);
}

void OnboardingController::checkExtensionVersion() {
    log_.info("Will check extension version");
    newInstall_ = false;
    const bool force = environment_.defaults->boolValue("ForceExtensionUpgrade").value_or(false);
    environment_.extension->checkAvailability(
        force, [weak = weak_from_this(), epoch = stateEpoch_](ExtensionControl::Availability availability) {
            whileInState(weak, epoch,
                         [availability](OnboardingController& self) { self.versionCheckCompleted(availability); });
        });
}

void OnboardingController::versionCheckCompleted(ExtensionControl::Availability availability) {
    using Availability = ExtensionControl::Availability;
    auto& extension = *environment_.extension;
    // Wraps a method as a setFilter() completion tied to the present epoch. The state stays
    // checkExtensionVersion while the filter is being turned off, so the answer matches unless
    // something else moved the machine on.
    auto resume = [weak = weak_from_this(), epoch = stateEpoch_](void (OnboardingController::*next)(
                      const std::optional<OnboardingError>&)) {
        return [weak, epoch, next](const std::optional<OnboardingError>& error) {
            whileInState(weak, epoch, [next, error](OnboardingController& self) { (self.*next)(error); });
        };
    };
    switch (availability) {
        case Availability::installed:
            log_.info("Network extension available and up-to-date");
            setState(State::filterReady, [this] { prepareConfigurationStore(); });
            return;
        case Availability::oldVersion:
            log_.info("Network extension obsolete, will update");
            extension.invalidateServiceConnection();
            extension.setFilter(false, resume(&OnboardingController::filterDisabledForUpgrade));
            return;
        // The filter was reported running, yet the client answered neither installed nor
        // oldVersion: turn the filter off and on again by way of filterDisabledForRestart().
        default:
            extension.invalidateServiceConnection();
            extension.setFilter(false, resume(&OnboardingController::filterDisabledForRestart));
            return;
    }
}

// An error here never stops the upgrade; filter errors other than code 1 are logged first.
void OnboardingController::filterDisabledForUpgrade(const std::optional<OnboardingError>& error) {
    if (error && isFilterError(*error) && error->code != 1) {
        log_.error("Error disabling filter {}", filterManagerErrorDescription(error->code));
    } else if (!error) {
        log_.info("Disabled filter prior to upgrade");
    }
    // Cleared before the installation so that a forced upgrade is asked for once; left set, the
    // next version check would pass it to the client again.
    environment_.defaults->set("ForceExtensionUpgrade", PlistValue(false));
    setState(State::installExtension, [this] { sendActivationRequest(); });
}

void OnboardingController::filterDisabledForRestart(const std::optional<OnboardingError>& error) {
    if (error && isFilterError(*error)) {
        log_.error("Error disabling filter {}", filterManagerErrorDescription(error->code));
    } else if (!error) {
        log_.info("Disabled filter prior to retry");
    }
    // The count goes up even when turning the filter off failed. With a limit of 3, attempts 1 and
    // 2 turn the filter on again, and the third goes to a reinstall without asking the user.
    ++extensionRestartAttempts_;
    if (extensionRestartAttempts_ >= kMaxExtensionRestarts) {
        log_.error("Network extension not responding to connection and restart attempts, will try silent reinstall");
        newInstall_ = false;
        setState(State::installExtension, [this] { sendActivationRequest(); });
        return;
    }
    log_.error("Unable to connect to extension despite filter reported running. Restart attempt {}",
               extensionRestartAttempts_);
    environment_.extension->setFilter(
        true, [weak = weak_from_this(), epoch = stateEpoch_](const std::optional<OnboardingError>& error) {
            whileInState(weak, epoch, [error](OnboardingController& self) { self.filterRestarted(error); });
        });
}

// Success leads back to the pre-flight check, which closes the restart loop;
// extensionRestartAttempts_ bounds it. A filter error sends the user to the install approval, any
// other error to a dead end whose retry also starts from the pre-flight check.
void OnboardingController::filterRestarted(const std::optional<OnboardingError>& error) {
    if (!error) {
        log_.info("Filter restart done, will proceed in 3 seconds");
        afterDelay(kRestartPause, [](OnboardingController& self) {
            self.setState(State::preFlightCheck, [&self] { self.preFlightCheck(); });
        });
        return;
    }
    if (isFilterError(*error)) {
        log_.error("Error enabling filter on restart attempt {}", filterManagerErrorDescription(error->code));
        newInstall_ = true;
        setState(State::waitUserInstallApproval);
        return;
    }
    log_.error("Error enabling filter on restart attempt {}", error->description);
    reachDeadEnd(DeadEndReason::filterRestartFailed, error);
}

// Requests are told apart by number, not by epoch: one request reports several statuses, and those
// statuses change the state themselves, so an epoch check would drop everything after the first
// change. A status is taken only if its request is still the latest and the machine is in an
// accepted state.
void OnboardingController::sendExtensionRequest(
    bool activation, std::initializer_list<State> states,
    void (OnboardingController::*handler)(ActivationStatus, const std::optional<OnboardingError>&)) {
    const auto request = ++extensionRequest_;
    // Copied because an initializer_list does not own its elements: a braced list in the caller
    // ends with the call, while the completion lives on.
    std::vector<State> accepted(states);
    auto completion = [weak = weak_from_this(), request, accepted, handler](
                          ActivationStatus status, const std::optional<OnboardingError>& error) {
        auto self = weak.lock();
        if (!self) {
            plainLog("[Onboarding Controller]: cannot get strong self");
            return;
        }
        self->enqueue([weak, request, accepted, handler, status, error] {
            auto self = weak.lock();
            if (!self) return;
            // A status of a request that was replaced, or one that comes once the
            // machine has moved on, belongs to no step any more.
            const auto now = self->state.get();
            if (request != self->extensionRequest_ ||
                std::find(accepted.begin(), accepted.end(), now) == accepted.end()) {
                self->log_.info("Dropping extension status {} in state {}", activationStatusText(status),
                                onboardingStateName(now));
                return;
            }
            ++self->statusSerial_;
            ((*self).*handler)(status, error);
        });
    };
    if (activation) {
        environment_.extension->activateExtension(std::move(completion));
    } else {
        environment_.extension->deactivateExtension(std::move(completion));
    }
}

void OnboardingController::sendActivationRequest() {
    sendExtensionRequest(true, kInstallStates, &OnboardingController::extensionActivationChanged);
}

void OnboardingController::extensionActivationChanged(ActivationStatus status, const std::optional<OnboardingError>& error) {
    if (error) {
        log_.error("Extension install error {}", error->description);
        // Advice is added only when the error text already holds the recorded reason.
        // countInstallationError() then finds that reason in the text and adds nothing, so it is
        // not shown twice.
        auto shown = *error;
        // A program that ended right after its start said why: the user learns what to do about it.
        if (const auto why = environment_.extension->whyFilterCannotServe();
            why && shown.description.find(*why) != std::string::npos)
            shown.description += "\n" + filterFailureAdvice(*why);
        // Set at once, before the queued transition, since countInstallationError() reads it when
        // that transition runs.
        lastInstallationError = shown;
        setState(State::installationError, [this] { countInstallationError(); });
        return;
    }
    switch (status) {
        case ActivationStatus::activationRequestSent: setState(State::installRequestSent); return;
        case ActivationStatus::awaitingUserApproval: setState(State::installAwaitingUserApproval); return;
        case ActivationStatus::activationFailure:
            setState(State::installationFailure, [this] { countInstallationError(); });
            return;
        case ActivationStatus::activationNeedsReboot: setState(State::installRequiresReboot); return;
        case ActivationStatus::activated:
            // A stored count of 2 makes two successful activations end in installationError and
            // lets the third through. No entry action is passed, so installationErrors does not
            // rise.
            if (takeSimulatedFailure("SimulateInstallationErrors") > 0) {
                setState(State::installationError);
                return;
            }
            log_.error("Pausing 1 second for activation");
            // The status may come before the transitions of earlier statuses ran:
            // the pause ends with the request, a later status or the install states.
            environment_.mainQueue->asyncAfter(
                kActivationPause, [weak = weak_from_this(), request = extensionRequest_, serial = ++statusSerial_] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->enqueue([weak, request, serial] {
                        auto self = weak.lock();
                        // Suppose this status made statusSerial_ 3 and the pause took 4: a later
                        // accepted status makes it 5, so the pause finds a mismatch and ends
                        // without a transition. The state is tested inside the work item because
                        // transitions queued before it have run by then.
                        if (!self || request != self->extensionRequest_ || serial != self->statusSerial_ ||
                            !self->inState(kInstallStates))
                            return;
                        self->setState(State::checkFilterActivation, [&self = *self] { self.checkFilterActivation(); });
                    });
                });
            return;
        default: setState(State::installationError); return;
    }
}

void OnboardingController::countInstallationError() {
    // The reason comes first, so whoever reacts to the new count already finds the full error
    // text.
    addRecordedFilterReason();
    installationErrors = installationErrors.get() + 1;
}

// A reason already in the text is not added again, which matters on repeated failures, when
// lastInstallationError may still hold the text of the one before. With no earlier error the
// reason becomes a cannotConnect error of its own.
void OnboardingController::addRecordedFilterReason() {
    const auto why = environment_.extension->whyFilterCannotServe();
    if (!why) return;
    auto shown = lastInstallationError.get();
    if (shown && shown->description.find(*why) != std::string::npos) return;
    log_.error("The filter program ended: {}", *why);
    if (shown) {
        shown->description += "\nThe filter program ended: " + *why + "\n" + filterFailureAdvice(*why);
    } else {
        shown = cannotServeError(*why);
    }
    lastInstallationError = shown;
}

// Only removeExtension is accepted, as removal has no intermediate states: deactivationRequestSent
// leaves the machine where it is.
void OnboardingController::sendRemovalRequest() {
    sendExtensionRequest(false, {State::removeExtension}, &OnboardingController::extensionRemovalChanged);
}

void OnboardingController::extensionRemovalChanged(ActivationStatus status, const std::optional<OnboardingError>& error) {
    // Recording the error does not end the method; the status below decides what follows, and
    // deactivated goes on to the installation even with an error.
    if (error) {
        log_.error("Extension removal error {}", error->description);
        lastInstallationError = error;
    }
    log_.info("Extension removal status {}", activationStatusText(status));
    if (status == ActivationStatus::deactivated) {
        setState(State::installExtension, [this] { sendActivationRequest(); });
    } else if (status != ActivationStatus::deactivationRequestSent) {
        // Needs a reboot, failed or refused: nothing more will come of this request.
        reachDeadEnd(DeadEndReason::removalIncomplete, error);
    }
}

// Runs inside the machine's work item, so other transitions wait until the alert is closed. Answer
// 0 stands for the first button, Uninstall Extension, and anything else counts as cancelling.
void OnboardingController::confirmExtensionUninstall() {
    const int answer = ui::Alerts::shared()->runModal(
        {ui::AlertStyle::critical,
         "Uninstall the Kestovar filter service?",
         "This will uninstall the filter service and quit the app. Do you want to proceed?",
         {"Uninstall Extension", "Cancel"}});
    if (answer != 0) {
        // The user changed their mind: start as on any other launch.
        log_.info("Extension uninstall cancelled, starting normally");
        setState(State::waitingForSplashFinish);
        return;
    }
    sendExtensionRequest(false, {State::uninstallExtension}, &OnboardingController::extensionUninstallChanged);
}

// The error alert comes first and the status is still looked at afterwards, so deactivated quits
// even after an error. With an error and another status no dead end is set, because that alert has
// already offered Quit.
void OnboardingController::extensionUninstallChanged(ActivationStatus status, const std::optional<OnboardingError>& error) {
    if (error) {
        log_.error("Extension uninstall error {}", error->description);
        lastInstallationError = error;
        showUninstallError(*error);
    }
    log_.info("Extension uninstall status {}", activationStatusText(status));
    if (status == ActivationStatus::deactivated) {
        showUninstallDoneAlert();
        setState(State::quit, [this] { quitApplication(); });
    } else if (!error && status != ActivationStatus::deactivationRequestSent) {
        // Needs a reboot or refused without an error: no alert offered Quit, and
        // nothing more will come of this request.
        reachDeadEnd(DeadEndReason::removalIncomplete, std::nullopt);
    }
}

void OnboardingController::showUninstallError(const OnboardingError& error) {
    const int answer = ui::Alerts::shared()->runModal(
        {ui::AlertStyle::critical, "Error uninstalling the filter service", error.description, {"Quit"}});
    // The transition to quit is only queued here and runs after extensionUninstallChanged() has
    // returned.
    if (answer == 0) setState(State::quit, [this] { quitApplication(); });
}

void OnboardingController::showUninstallDoneAlert() {
    // The answer is not looked at, as the caller quits in any case.
    ui::Alerts::shared()->runModal({ui::AlertStyle::informational,
                                    "Filter service uninstall done",
                                    "Kestovar's filter service was successfully uninstalled",
                                    {"Quit"}});
}

}  // namespace kestovar::onboarding
