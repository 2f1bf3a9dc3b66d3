/*
 * Puts the onboarding machine and its window model behind the delegate's interface. `make` builds
 * both and `begin` starts the machine, whose state is then folded into stages, pushed through
 * `stage` or read by `currentStage`. Questions about the window and quitting go to the window
 * model instead.
 */
#include "app/shell/onboarding/MachineOnboarding.h"

namespace kestovar {

using onboarding::OnboardingState;

OnboardingStage onboardingStageOf(OnboardingState state) {
    switch (state) {
        case OnboardingState::installAwaitingUserApproval:
        case OnboardingState::waitUserFilterActivationRequest:
            return OnboardingStage::awaitingUser;
        case OnboardingState::ready:
            return OnboardingStage::ready;
        case OnboardingState::done:
            return OnboardingStage::done;
        // A state without its own case, including one added later, reports working.
        default:
            return OnboardingStage::working;
    }
}

std::shared_ptr<MachineOnboarding> MachineOnboarding::make(StartupAction startupAction, Environment environment) {
    std::shared_ptr<MachineOnboarding> flow(new MachineOnboarding());
    flow->beforeStart_ = std::move(environment.beforeStart);
    flow->machine_ = onboarding::OnboardingController::make(startupAction, std::move(environment.machine));
    // Must follow the line above: the window model is handed the finished `machine_`.
    flow->windowModel_ =
        std::make_unique<onboarding::OnboardingUiStatusModel>(flow->machine_, std::move(environment.window));
    return flow;
}

// The window model goes first: it holds the machine weakly and owns the window.
MachineOnboarding::~MachineOnboarding() { windowModel_.reset(); }

AnyPublisher<OnboardingStage> MachineOnboarding::stage() const {
    // Distinct states can repeat a stage: both approval states send awaitingUser.
    return machine_->state.publisher().map([](OnboardingState state) { return onboardingStageOf(state); });
}

OnboardingStage MachineOnboarding::currentStage() const { return onboardingStageOf(machine_->state.get()); }

void MachineOnboarding::begin() {
    if (!beforeStart_) return machine_->start();
    // The callback holds the machine weakly, so a late `then` does not keep it alive and starts
    // nothing once it is gone.
    beforeStart_([machine = std::weak_ptr(machine_)] {
        if (auto alive = machine.lock()) alive->start();
    });
}

bool MachineOnboarding::onboardingShown() const { return windowModel_->onboardingShown(); }

bool MachineOnboarding::windowVisible() const {
    const auto* window = windowModel_->onboardingWindow();
    // False while no window exists, as well as for a hidden one.
    return window && window->isVisible();
}

bool MachineOnboarding::clearedToQuit() const { return windowModel_->clearedToQuit(); }

void MachineOnboarding::bringWindowForward() {
    if (auto* window = windowModel_->onboardingWindow()) window->show();
}

}  // namespace kestovar
