/*
 * Drives the onboarding window from the machine's state. Controller values arrive on the main
 * queue; a state change or a page's request is looked up in the state map, the row's action runs,
 * and then the row's next state is stored. Actions open or close the window, push pages or answer
 * the controller, which is held weakly and may be gone. A dead end bypasses the map and shows its
 * own page. Closing for good empties the map, after which nothing here opens the window again.
 */
#include "app/onboarding/ui/OnboardingUiStatusModel.h"

#include "messaging/loginitem/LoginItemController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/settings/Keys.h"

namespace kestovar::onboarding {
namespace {

std::string nextName(const std::optional<OnboardingUiState>& next) {
    return next ? std::string(onboardingUiStateName(*next)) : std::string("HOLD");
}

// What the process writes outside any component's log.
const Logger& processLog() {
    static const Logger log("Kestovar");
    return log;
}

}  // namespace

OnboardingUiStatusModel::OnboardingUiStatusModel(const std::shared_ptr<OnboardingController>& controller,
                                                 Environment environment)
    : environment_(std::move(environment)),
      controller_(controller),
      self_(std::make_shared<OnboardingUiStatusModel*>(this)) {
    // Callbacks hold a weak reference to self_, a small box with this model's address, instead of
    // the bare pointer. The destructor drops the box, so a callback that is still queued finds
    // nothing to call. Locking it keeps the box alive but not the model, so the model must be
    // destroyed on the main queue, where the callbacks run.
    const std::weak_ptr<OnboardingUiStatusModel*> weak = self_;
    const auto main = DispatchQueue::main();
    // Without a controller the model still works but follows only the launch setting.
    if (controller) {
        controller->state.publisher()
            .receiveOn(main)
            .sink([weak](const ControllerState& value) {
                if (auto self = weak.lock()) (*self)->controllerStateChanged(value);
            })
            .store(subscriptions_);
        controller->installationErrors.publisher()
            .receiveOn(main)
            .sink([weak](const std::int64_t& value) {
                if (auto self = weak.lock()) (*self)->installationErrors_ = value;
            })
            .store(subscriptions_);
    }
    // The setting may change on another thread (another process's write): the
    // model's values only change on the main queue.
    auto adopt = [weak](bool value) {
        // setLaunchOnStartup writes the setting, which this observer watches. Ignoring a value the
        // model already holds keeps such a write from starting another.
        if (auto self = weak.lock())
            if ((*self)->launchOnStartup_.get() != value) (*self)->setLaunchOnStartup(value);
    };
    auto observation = std::make_shared<DefaultsObservation>(keys::launchAtStartup().observe([adopt, main](const bool& value) {
        // A change made on the main queue is adopted at once, one made elsewhere is queued there.
        if (main->isCurrent())
            adopt(value);
        else
            main->async([adopt, value] { adopt(value); });
    }));
    subscriptions_.emplace_back([observation] { observation->release(); });
    if (controller) {
        controller->lastInstallationError.publisher()
            .receiveOn(main)
            .sink([weak](const std::optional<OnboardingError>& error) {
                // The flag and the description come from the same error and change together; no
                // error clears both.
                if (auto self = weak.lock()) {
                    (*self)->filterServesAnotherUser_ = error && error->servesAnotherUser;
                    (*self)->lastInstallationError_ =
                        error ? std::optional<std::string>(error->description) : std::nullopt;
                }
            })
            .store(subscriptions_);
        controller->deadEnd.publisher()
            .receiveOn(main)
            .sink([weak](const std::optional<DeadEnd>& deadEnd) {
                if (auto self = weak.lock()) (*self)->deadEndChanged(deadEnd);
            })
            .store(subscriptions_);
    }
}

OnboardingUiStatusModel::~OnboardingUiStatusModel() {
    // Comes first: from here on, callbacks already queued do nothing, even though clearing the
    // subscriptions cannot take them back.
    self_.reset();
    subscriptions_.clear();
    log_.debug("Deinitializing OnboardingUIStatusModel");
    if (window_) {
        log_.debug("Closing onboarding window");
        window_->close();
    }
}

std::string OnboardingUiStatusModel::controllerStateName() const {
    return std::string(onboardingStateName(controllerState_.get()));
}

void OnboardingUiStatusModel::controllerStateChanged(ControllerState value) {
    controllerState_ = value;
    log_.info("Onboarding controller state changed {}", controllerStateName());
    // Read before the action runs, so that the log names the state the lookup used.
    const std::string uiName(onboardingUiStateName(state_.get()));
    if (const auto found = stateMap_.forControllerChange(state_.get(), value)) {
        // Copied, because closeWindowForGood empties the map while run() is still using the entry
        // and has yet to return its next state.
        const StateMapEntry entry = *found->entry;
        const std::optional<State> next = run(entry);
        if (found->match == StateMapMatch::specific)
            log_.info("Found specific state mapping ({}, {}) to {}", uiName, controllerStateName(), nextName(next));
        else
            log_.info("Found generic state mapping ({}) to {}", controllerStateName(), nextName(next));
        if (next) assignState(*next);
        return;
    }
    log_.info("Onboarding controller state changed: No state mapping found for ({}, {}), no action", uiName,
              controllerStateName());
}

// A page asks for a state but does not get to set it: the row decides. On the welcome page, a
// request for ready while the machine waits for the splash to finish only calls splashFinished()
// and holds the state; the machine's next change moves the window on.
void OnboardingUiStatusModel::requestUiState(State requested) {
    const std::string uiName(onboardingUiStateName(state_.get()));
    const auto found = stateMap_.forRequest(state_.get(), controllerState_.get(), requested);
    if (!found) {
        log_.info("UI state change request: No state mapping found for ({}, {}, {}), no action", uiName,
                  controllerStateName(), onboardingUiStateName(requested));
        return;
    }
    // A copy for the same reason as in controllerStateChanged: the action may empty the map.
    const StateMapEntry entry = *found->entry;
    const std::optional<State> next = run(entry);
    switch (found->match) {
        case StateMapMatch::specific:
            log_.info("UI state change request: Found specific UI state mapping ({}, {}) to {}", uiName,
                      controllerStateName(), nextName(next));
            break;
        case StateMapMatch::genericUiState:
            log_.info("UI state change request: Found generic UI state mapping ({}) to {}", uiName, nextName(next));
            break;
        case StateMapMatch::genericControllerState:
            log_.info("UI state change request: Found generic controller state mapping ({}) to {}",
                      controllerStateName(), nextName(next));
            break;
    }
    if (next) assignState(*next);
}

void OnboardingUiStatusModel::assignState(State next) {
    state_ = next;
    log_.info("State changed to {}", onboardingUiStateName(next));
}

// Carries out a row's action and returns the state to store, or nullopt to keep the present one.
// That is the row's own next state, except for welcomeOrSkipSplash, which decides by what it did.
std::optional<OnboardingUiState> OnboardingUiStatusModel::run(const StateMapEntry& entry) {
    const auto controller = controller_.lock();
    switch (entry.action) {
        case StateMapAction::dropWindow:
            dropWindow();
            break;
        case StateMapAction::welcomeOrSkipSplash:
            return welcomeOrSkipSplash();
        case StateMapAction::pushWhatsNew:
            pushPage(OnboardingPage::whatsNew);
            break;
        case StateMapAction::finishSplash:
            if (controller) controller->splashFinished();
            break;
        case StateMapAction::sendUserGo:
            if (controller) controller->userGo();
            break;
        case StateMapAction::showWindowAndPushInstall:
            // The window comes first because opening it creates the navigation model; without one,
            // pushOnce drops the page.
            showOnboardingWindow();
            pushOnce(OnboardingPage::installExtension);
            break;
        case StateMapAction::pushInstall:
            pushOnce(OnboardingPage::installExtension);
            break;
        case StateMapAction::pushDone:
            // Without a visible window no page is pushed, yet the state still becomes ready, and
            // from there the machine's done closes everything.
            if (windowVisible()) pushPage(OnboardingPage::done);
            break;
        case StateMapAction::closeWindowForGood:
            closeOnboardingWindow();
            break;
    }
    return entry.next;
}

std::optional<OnboardingUiState> OnboardingUiStatusModel::welcomeOrSkipSplash() {
    const auto controller = controller_.lock();
    if (controller && controller->needsWelcome()) {
        showOnboardingWindow();
        return State::welcome;
    }
    if (controller) controller->splashFinished();
    // hidden and ready part ways later: when the machine becomes ready, hidden leads to sendUserGo
    // and finishes without a window, while ready leads to the done page.
    return windowVisible() ? State::ready : State::hidden;
}

void OnboardingUiStatusModel::pushPage(OnboardingPage page) {
    if (!navigationModel_ || !environment_.makePage) return;
    navigationModel_->push(environment_.makePage(page, *this));
}

void OnboardingUiStatusModel::pushOnce(OnboardingPage page) {
    if (!navigationModel_) return;
    const auto& stack = navigationModel_->viewStack();
    // Only the top of the stack is compared, so a page further down can be pushed again. When the
    // machine goes from awaiting approval to requiring a reboot, both rows ask for the install
    // page and the second push is ignored.
    if (!stack.empty() && stack.back().id == onboardingPageName(page)) {
        processLog().notice("{} is already on top of the stack, ignoring…", onboardingPageName(page));
        return;
    }
    pushPage(page);
}

// Leaves the navigation model in place, but the next window that showOnboardingWindow creates gets
// a fresh one.
void OnboardingUiStatusModel::dropWindow() {
    if (!window_) return;
    window_->close();
    window_.reset();
}

// Returns true only if this call created the window. A new one needs a live controller; an
// existing one is shown in either case.
bool OnboardingUiStatusModel::showOnboardingWindow() {
    bool created = false;
    if (controller_.lock() && !window_ && environment_.makeWindow) {
        navigationModel_ = std::make_shared<ui::NavigationModel>();
        window_ = environment_.makeWindow(*this, navigationModel_);
        created = window_ != nullptr;
    }
    if (window_) window_->show();
    return created;
}

void OnboardingUiStatusModel::closeOnboardingWindow() {
    dropWindow();
    if (navigationModel_) {
        navigationModel_->reset();
        navigationModel_.reset();
    }
    // An empty map makes every later lookup fail and tells deadEndChanged that the window is gone
    // for good.
    stateMap_.clear();
}

// Answers whether the window may close now. While the controller lives, the current window may
// not: closing it becomes a request to quit, and the guard decides.
bool OnboardingUiStatusModel::windowShouldClose(const OnboardingWindowHost* window) {
    if (!window_) return true;
    if (!controller_.lock() || window != window_.get()) return true;
    // Queued, so that the window has its answer before the guard possibly asks the user.
    DispatchQueue::main()->async([guard = environment_.quitGuard] {
        if (guard) guard->requestQuit();
    });
    return false;
}

void OnboardingUiStatusModel::quitForReboot(bool relaunch) {
    log_.info("Quit for reboot, relaunch: {}", relaunch ? "true" : "false");
    if (relaunch) {
        LoginItemController& loginItem =
            environment_.loginItemController ? *environment_.loginItemController : LoginItemController::shared();
        loginItem.log().info("Setting login item to enabled without saving the preference");
        // Goes straight to the login item and not through setLaunchOnStartup, which would also
        // queue a write of the preference.
        loginItem.setLoginItem(true);
    }
    // Must be set before the request: the guard quits at once for a cleared model and might
    // otherwise ask the user.
    clearedToQuit_ = true;
    if (environment_.quitGuard) environment_.quitGuard->requestQuit();
}

void OnboardingUiStatusModel::setLaunchOnStartup(bool launch) {
    launchOnStartup_ = launch;
    log_.info("Launch on startup modified");
    const std::weak_ptr<OnboardingUiStatusModel*> weak = self_;
    DispatchQueue::main()->async([weak] {
        // Reads the value when the block runs, not when it was queued: after a quick true and
        // false, both writes store false.
        if (auto self = weak.lock()) keys::launchAtStartup().write((*self)->launchOnStartup_.get());
    });
}

void OnboardingUiStatusModel::recordWhatsNewShown() {
    log_.info("What's new shown, recording last version");
    if (const auto controller = controller_.lock()) controller->whatsNewShown();
}

// A dead end shows its page with the machine's answers (retry, quit), also when
// onboarding ran without a window so far: nothing else would ever end it.
void OnboardingUiStatusModel::deadEndChanged(const std::optional<DeadEnd>& deadEnd) {
    deadEnd_ = deadEnd;
    // A cleared dead end is only recorded; the page already pushed stays until a state change or a
    // request moves on.
    if (!deadEnd) return;
    log_.info("Onboarding stopped in {} ({})", onboardingStateName(deadEnd->state), deadEndReasonName(deadEnd->reason));
    if (stateMap_.empty()) {
        log_.error("Onboarding window already closed, cannot show the dead end");
        return;
    }
    showOnboardingWindow();
    pushOnce(OnboardingPage::deadEnd);
    // Any state but hidden matters here: if a retry succeeds, the machine's ready then leads to
    // the done page instead of finishing without a window.
    assignState(State::waitUserInstallApproval);
}

}  // namespace kestovar::onboarding
