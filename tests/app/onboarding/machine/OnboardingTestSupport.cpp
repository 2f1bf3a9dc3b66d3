/*
 * Drives the onboarding controller without a real extension: scripted objects answer its calls,
 * and a harness owns the controller, a clock the test advances and the record of states. A call
 * into the scripted extension is noted in `calls` and answered through its completion; activation
 * and deactivation keep theirs, so that the test can deliver later statuses. Scripted fields must
 * be set before the call that reads them. Work for the main queue runs when the harness drains it,
 * so its steps settle after each input.
 */
#include "tests/app/onboarding/machine/OnboardingTestSupport.h"

#include <algorithm>
#include <cmath>

#include "app/onboarding/machine/ProfilesStoreMaintenance.h"

namespace kestovar::onboarding::testing {

// A load error ends the call before anything is published. Otherwise subscribers hear the status
// before the completion does.
void ScriptedExtension::loadFilterStatus(bool publish, FilterStatusCompletion completion) {
    calls.push_back(publish ? "load(publish)" : "load");
    if (loadError) return completion(*loadError);
    const auto status = filterEnabled ? ExtensionPointStatus::running : ExtensionPointStatus::stopped;
    if (publish) changes.send(status);
    completion(status);
}

// enableError applies to enabling alone. With filterStartsRunning false, enabling reports success
// but the filter stays off and no change is sent.
void ScriptedExtension::setFilter(bool enabled, FilterCompletion completion) {
    calls.push_back(enabled ? "setFilter(true)" : "setFilter(false)");
    if (enabled && enableError) return completion(enableError);
    filterEnabled = enabled && filterStartsRunning;
    completion(std::nullopt);
    if (enabled && filterStartsRunning) changes.send(ExtensionPointStatus::running);
}

void ScriptedExtension::refreshFilterStatus() {
    calls.push_back("refresh");
    changes.send(filterEnabled ? ExtensionPointStatus::running : ExtensionPointStatus::stopped);
}

void ScriptedExtension::activateExtension(ActivationCompletion completion) {
    calls.push_back("activate");
    // Stored before it is called, because activationStatus calls it again with later statuses and
    // so needs activateExtension to have run.
    activation = std::move(completion);
    activation(ActivationStatus::activationRequestSent, std::nullopt);
}

void ScriptedExtension::deactivateExtension(ActivationCompletion completion) {
    calls.push_back("deactivate");
    deactivation = std::move(completion);
    deactivation(ActivationStatus::deactivationRequestSent, std::nullopt);
}

void ScriptedExtension::checkAvailability(bool forceUpgrade, AvailabilityCompletion completion) {
    calls.push_back(forceUpgrade ? "check(force)" : "check");
    if (holdChecks) {
        pendingCheck = std::move(completion);
        return;
    }
    // One scripted answer is used up per check, and installed is the answer once the queue is
    // empty. The answer is popped before the completion runs, so a check started from there gets
    // the next one.
    auto answer = Availability::installed;
    if (!availability.empty()) {
        answer = availability.front();
        availability.pop_front();
    }
    completion(answer);
}

size_t ScriptedExtension::count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

ConfigurationStoreMaintenance::Outcome ScriptedStore::migrate(const Progress& progress) {
    progress(0.5);
    if (migrationFailure) return migrationFailure;
    progress(1.0);
    return std::nullopt;
}

MachineHarness::MachineHarness(StartupAction action, std::shared_ptr<ConfigurationStoreMaintenance> store)
    : clock(kestovar::testing::referenceNow()), previousAlerts_(ui::Alerts::shared()) {
    ui::Alerts::setShared(alerts);
    OnboardingController::Environment environment;
    environment.extension = extension;
    // A store passed in wins, and then the fields of scriptedStore have no effect.
    environment.store = store ? std::move(store) : scriptedStore;
    environment.defaults = &defaults;
    environment.resetUserDefaults = [this] {
        ++defaultsReset;
        resetUserDefaults();  // in the test's own folders
    };
    environment.terminate = [this] { ++terminated; };
    // Keeps the state at the moment of the request, so a test can check when it came and not just
    // how often.
    environment.requestNotificationAuthorization = [this] { authorizationRequests.push_back(controller->state.get()); };
    environment.applicationMajorVersion = 3;
    controller = OnboardingController::make(action, std::move(environment));
    stateSubscription_ = controller->state.publisher().sink([this](State state) {
        // Leading idle values are dropped, later ones kept: idle, filterReady, idle is recorded as
        // filterReady, idle.
        if (state != State::idle || !states_.empty()) states_.push_back(state);
    });
}

MachineHarness::~MachineHarness() {
    // The sink writes to states_, so it is cancelled first. Work still queued is drained while the
    // harness exists, and with the scripted alerts still in place.
    stateSubscription_.cancel();
    controller.reset();
    settle();
    ui::Alerts::setShared(previousAlerts_);
}

void MachineHarness::settle() {
    // Drained work may queue more, so this repeats until a pass runs nothing.
    while (DispatchQueue::main()->drain() > 0) {
    }
}

bool MachineHarness::settleUntil(State target) {
    return RunLoop::runUntil([&] { return state() == target; }, 10.0);
}

void MachineHarness::advance(double seconds) {
    // In tenths, running the main queue after each, so that work a timer fires
    // runs at its own moment and what it schedules counts from there.
    const long tenths = std::lround(seconds * 10);
    // 1.5 seconds make 15 steps; anything under 0.05 rounds to none and leaves the clock alone.
    for (long i = 0; i < tenths; ++i) {
        clock->advance(0.1);
        settle();
    }
}

void MachineHarness::activationStatus(ActivationStatus status, std::optional<OnboardingError> error) {
    extension->activation(status, error);
    settle();
}

void MachineHarness::deactivationStatus(ActivationStatus status, std::optional<OnboardingError> error) {
    extension->deactivation(status, error);
    settle();
}

std::vector<State> MachineHarness::visited() const { return states_; }

void MachineHarness::toInstallApproval() {
    controller->start();
    settle();
    controller->splashFinished();
    settle();
}

void MachineHarness::toFilterActivation() {
    toInstallApproval();
    controller->userInstallApproval();
    settle();
    activationStatus(ActivationStatus::activated);
    // The activation pause has to pass on the test's clock before the user's next step.
    advance(OnboardingController::kActivationPause);
    controller->userFilterActivation();
    settle();
}

void MachineHarness::toFilterReady() {
    // Set before start, so that a status load finds the filter running. The inputs are otherwise
    // those of toInstallApproval.
    extension->filterEnabled = true;
    controller->start();
    settle();
    controller->splashFinished();
    settle();
}

}  // namespace kestovar::onboarding::testing
