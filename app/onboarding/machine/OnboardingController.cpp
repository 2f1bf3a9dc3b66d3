/*
 * Drives the onboarding as a state machine on the main queue. Page events check the current state
 * and ask for a transition through setState(), which queues it; runNext() takes items one at a
 * time, and applyTransition() changes the state and then runs the entry action. Asynchronous work
 * remembers stateEpoch_ when it starts and comes back through whileInState(), so a result that
 * outlives its state is dropped. The controller has to be owned by a shared_ptr, as make()
 * arranges, because the callbacks rely on weak_from_this().
 */
#include "app/onboarding/machine/OnboardingController.h"

#include <algorithm>

#include "app/onboarding/machine/ProfilesStoreMaintenance.h"
#include "platform/defaults/UserDefaults.h"

namespace kestovar::onboarding {

// Defaults are filled in before construction, so the other methods use the extension, store,
// defaults and main queue without testing them for null.
std::shared_ptr<OnboardingController> OnboardingController::make(StartupAction startupAction, Environment environment) {
    if (!environment.extension) environment.extension = ExtensionControl::shared();
    if (!environment.defaults) environment.defaults = &UserDefaults::standard();
    if (!environment.mainQueue) environment.mainQueue = DispatchQueue::main();
    if (!environment.store) environment.store = std::make_shared<ProfilesStoreMaintenance>(ConfigurationStore::shared());
    if (!environment.resetUserDefaults) environment.resetUserDefaults = [] { onboarding::resetUserDefaults(); };
    // The parentheses around major in the call below keep a function-like macro of that name,
    // which some system headers define, from expanding.
    if (environment.applicationMajorVersion == 0)
        environment.applicationMajorVersion = (Version::applicationVersion().major)();
    return std::shared_ptr<OnboardingController>(new OnboardingController(startupAction, std::move(environment)));
}

OnboardingController::OnboardingController(StartupAction startupAction, Environment environment)
    : environment_(std::move(environment)),
      startupAction_(startupAction),
      storeQueue_(DispatchQueue::make("local.kestovar.onboardingStore")) {}

OnboardingController::~OnboardingController() {
    filterStatusSubscription_.cancel();
    log_.info("Deinitialized");
}

// The machine's queue. Each request adds one item and one main-queue turn that
// runs the oldest item, so items run in request order, on the main queue. A
// modal alert runs the main queue inside an item: turns that come meanwhile
// wait until that item has returned.

void OnboardingController::enqueue(std::function<void()> work) {
    {
        std::lock_guard lock(queueMutex_);
        pending_.push_back(std::move(work));
    }
    environment_.mainQueue->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runNext();
    });
}

void OnboardingController::runNext() {
    std::function<void()> work;
    {
        std::lock_guard lock(queueMutex_);
        if (running_) {
            ++deferred_;
            return;
        }
        if (pending_.empty()) return;
        work = std::move(pending_.front());
        pending_.pop_front();
        running_ = true;
    }
    // Runs without the lock: the item may call enqueue(), which locks queueMutex_, and a
    // std::mutex must not be locked twice by one thread.
    work();
    int turns = 0;
    {
        std::lock_guard lock(queueMutex_);
        running_ = false;
        turns = std::exchange(deferred_, 0);
    }
    // Each skipped turn is posted again, which keeps one turn for each waiting item: two items
    // queued while an alert is open give deferred_ = 2 and two new turns here. Without this they
    // would stay in pending_ until other requests came.
    for (int i = 0; i < turns; ++i) {
        environment_.mainQueue->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->runNext();
        });
    }
}

void OnboardingController::setState(State target, Action action) {
    enqueue([weak = weak_from_this(), target, action = std::move(action)] {
        if (auto self = weak.lock()) self->applyTransition(target, action);
    });
}

void OnboardingController::applyTransition(State target, const Action& action) {
    const auto current = state.get();
    if (current == target) return;
    if (current == State::done || current == State::quit) {
        log_.info("State {} is final, transition to {} dropped", onboardingStateName(current),
                  onboardingStateName(target));
        return;
    }
    // Raised before the action runs, so work the action starts belongs to the new state, and
    // anything started earlier no longer matches.
    ++stateEpoch_;
    if (target != State::requestActivateFilter && target != State::filterWait) unsubscribeFromFilterStatus();
    // A dead end belongs to the state it was met in, so leaving that state withdraws it.
    if (deadEnd.get()) deadEnd = std::nullopt;
    state = target;
    log_.info("State changed {} -> {}", onboardingStateName(current), onboardingStateName(target));
    if (action) action();
}

// The epoch is compared when the queued item runs, not when the completion arrives, since a
// transition already waiting may run first. With work started at epoch 4 and one transition queued
// ahead, the item finds 5 and is dropped.
void OnboardingController::whileInState(const std::weak_ptr<OnboardingController>& weak, std::uint64_t epoch,
                                        std::function<void(OnboardingController&)> work) {
    auto self = weak.lock();
    if (!self) {
        plainLog("[Onboarding Controller]: cannot get strong self");
        return;
    }
    self->enqueue([weak, epoch, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        if (self->stateEpoch_ != epoch) {
            self->log_.debug("Dropping a completion of an earlier state, now {}", onboardingStateName(self->state.get()));
            return;
        }
        work(*self);
    });
}

// Reads stateEpoch_ without a lock, so it has to be called on the main queue, from a work item.
void OnboardingController::afterDelay(double seconds, std::function<void(OnboardingController&)> work) {
    environment_.mainQueue->asyncAfter(seconds, [weak = weak_from_this(), epoch = stateEpoch_, work = std::move(work)] {
        if (weak.expired()) return;
        whileInState(weak, epoch, work);
    });
}

bool OnboardingController::inState(std::initializer_list<State> states) const {
    return std::find(states.begin(), states.end(), state.get()) != states.end();
}

void OnboardingController::refuse(std::string_view text) const {
    log_.error("Controller state {} incompatible with {}", onboardingStateName(state.get()), text);
}

void OnboardingController::reachDeadEnd(DeadEndReason reason, std::optional<OnboardingError> error) {
    log_.error("Onboarding cannot go on from {} ({}), offering retry or quit", onboardingStateName(state.get()),
               deadEndReasonName(reason));
    deadEnd = DeadEnd{state.get(), reason, std::move(error)};
}

// Returns the count before lowering it: a stored 2 gives 2 and leaves 1, while a missing value or
// 0 gives 0 and writes nothing.
std::int64_t OnboardingController::takeSimulatedFailure(std::string_view key) {
    auto& defaults = *environment_.defaults;
    const auto count = defaults.integerValue(key).value_or(0);
    if (count > 0) defaults.set(key, PlistValue(count - 1));
    return count;
}

void OnboardingController::loadFilterStatus(bool publish,
                                            void (OnboardingController::*next)(const ExtensionControl::FilterStatusResult&)) {
    environment_.extension->loadFilterStatus(
        publish, [weak = weak_from_this(), epoch = stateEpoch_, next](const ExtensionControl::FilterStatusResult& result) {
            whileInState(weak, epoch, [next, result](OnboardingController& self) { (self.*next)(result); });
        });
}

void OnboardingController::start() {
    if (startupAction_ == StartupAction::uninstallExtension) {
        setState(State::uninstallExtension, [this] { confirmExtensionUninstall(); });
    } else {
        setState(State::waitingForSplashFinish);
    }
}

bool OnboardingController::needsWelcome() const {
    const auto& defaults = *environment_.defaults;
    const auto lastRun = Version::parse(defaults.stringValue("LastRunVersion").value_or("0.0.0"));
    if ((lastRun.major)() == 0) {
        log_.debug("New app install, force welcome display");
        return true;
    }
    log_.debug("Not a new install");
    const auto seen = defaults.integerValue("LastWhatsNewVersion").value_or(0);
    // A stored 3 with version 3 running gives false; with version 4 it gives true. A stored 0
    // counts as not seen.
    if (seen > 0 && seen >= environment_.applicationMajorVersion) {
        log_.debug("What's new already seen");
        return false;
    }
    log_.debug("New features to present, force welcome display");
    return true;
}

void OnboardingController::whatsNewShown() {
    // At least 1 is stored, because needsWelcome() takes 0 as never shown.
    environment_.defaults->set("LastWhatsNewVersion", PlistValue(std::max<std::int64_t>(1, environment_.applicationMajorVersion)));
}

// Events.

void OnboardingController::splashFinished() {
    // The state is read now but the transition runs later. A second event that arrives in between
    // passes this check too, and applyTransition() then drops it because the target is already the
    // current state.
    if (!inState({State::waitingForSplashFinish})) return refuse("splash screen finished");
    setState(State::preFlightCheck, [this] { preFlightCheck(); });
}

void OnboardingController::userInstallApproval() {
    if (!inState({State::waitUserInstallApproval})) return refuse("user install approval request");
    setState(State::installExtension, [this] { sendActivationRequest(); });
}

void OnboardingController::userRetry() {
    if (!inState({State::installationError, State::installationFailure, State::filterActivationError}))
        return refuse("user install retry request");
    setState(State::installExtension, [this] { sendActivationRequest(); });
}

void OnboardingController::userReinstall() {
    if (!inState({State::installationError, State::installationFailure, State::filterActivationError}))
        return refuse("user reinstall from scratch request");
    // Only removal is asked for here; extensionRemovalChanged() goes on to the installation once
    // the extension is deactivated.
    setState(State::removeExtension, [this] { sendRemovalRequest(); });
}

void OnboardingController::userFilterActivation() {
    if (!inState({State::waitUserFilterActivationRequest, State::filterActivationError}))
        return refuse("user filter activation request");
    setState(State::requestActivateFilter, [this] { requestFilterActivation(); });
}

void OnboardingController::userGo() {
    if (!inState({State::ready})) return refuse("user go action");
    setState(State::done, [this] { onboardingDone(); });
}

void OnboardingController::userRetryFromDeadEnd() {
    // Store trouble resumes at the store step and skips the extension checks; any other reason
    // starts again from the pre-flight check.
    const auto stop = deadEnd.get();
    if (!stop) return refuse("retry request");
    // Every dead end lies outside the state it goes back to, so the entry action runs again.
    if (stop->reason == DeadEndReason::storeMigrationFailed || stop->reason == DeadEndReason::resetCancelled ||
        stop->reason == DeadEndReason::resetFailed) {
        setState(State::filterReady, [this] { prepareConfigurationStore(); });
    } else {
        setState(State::preFlightCheck, [this] { preFlightCheck(); });
    }
}

void OnboardingController::userQuit() {
    // Quit is taken in any state that has a dead end, and in the reboot wait even without one.
    if (!deadEnd.get() && !inState({State::installRequiresReboot})) return refuse("quit request");
    setState(State::quit, [this] { quitApplication(); });
}

}  // namespace kestovar::onboarding
