#pragma once
// The shell's onboarding: the onboarding machine and its window model, as the
// application delegate sees them. The machine's states fold into the few
// stages the delegate reacts to; the quit guard's questions are answered from
// the window model.
#include <functional>
#include <memory>

#include "app/onboarding/machine/OnboardingController.h"
#include "app/onboarding/ui/OnboardingUiStatusModel.h"
#include "app/shell/OnboardingFlow.h"
#include "app/shell/StartupAction.h"

namespace kestovar {

// The window's quit guard: the application's quit path.
class QuitPathGuard final : public onboarding::OnboardingQuitGuard {
public:
    explicit QuitPathGuard(std::function<void()> requestQuit) : requestQuit_(std::move(requestQuit)) {}
    void requestQuit() override { requestQuit_(); }

private:
    std::function<void()> requestQuit_;
};

// The stage a machine state stands for.
OnboardingStage onboardingStageOf(onboarding::OnboardingState state);

class MachineOnboarding final : public OnboardingFlow {
public:
    struct Environment {
        onboarding::OnboardingController::Environment machine;
        onboarding::OnboardingUiStatusModel::Environment window;
        // Runs before the machine's first event, which waits for `then` (main queue).
        std::function<void(std::function<void()> then)> beforeStart;
    };

    // Main queue. The machine does nothing until `begin`.
    static std::shared_ptr<MachineOnboarding> make(StartupAction startupAction, Environment environment);
    ~MachineOnboarding() override;

    AnyPublisher<OnboardingStage> stage() const override;
    OnboardingStage currentStage() const override;
    void begin() override;
    bool onboardingShown() const override;
    bool windowVisible() const override;
    bool clearedToQuit() const override;
    void bringWindowForward() override;

    const std::shared_ptr<onboarding::OnboardingController>& machine() const { return machine_; }
    onboarding::OnboardingUiStatusModel& windowModel() const { return *windowModel_; }

private:
    MachineOnboarding() = default;

    std::shared_ptr<onboarding::OnboardingController> machine_;
    std::unique_ptr<onboarding::OnboardingUiStatusModel> windowModel_;
    std::function<void(std::function<void()> then)> beforeStart_;
};

}  // namespace kestovar
