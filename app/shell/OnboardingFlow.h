#pragma once
// What the shell needs of the onboarding state machine and its window model:
// the stage it has reached, its first event, and what the quit guard reads.
// The onboarding machine stands behind it (adapted where it is wired); the
// machine's own states are folded into the few stages the shell reacts to.
#include <memory>

#include "platform/reactive/Reactive.h"

namespace kestovar {

enum class OnboardingStage {
    working,       // checking, installing, migrating: nothing for the shell to do
    awaitingUser,  // the user must approve or enable something: bring the window forward
    ready,         // the store is ready; the window waits for the user's go
    done,          // the main start may begin
};

class OnboardingFlow {
public:
    virtual ~OnboardingFlow() = default;
    // The current stage first, then every change; from any thread.
    virtual AnyPublisher<OnboardingStage> stage() const = 0;
    virtual OnboardingStage currentStage() const = 0;
    // The machine's first event (the start-up action was given at creation).
    virtual void begin() = 0;
    // True once the user has left the onboarding window through its done page.
    virtual bool onboardingShown() const = 0;
    // The onboarding window exists and is visible.
    virtual bool windowVisible() const = 0;
    // The flow itself has decided that quitting is fine.
    virtual bool clearedToQuit() const = 0;
    virtual void bringWindowForward() = 0;
};

// No onboarding to run: reaches done at once (a program started where the
// filter is known to be installed and enabled, and tests).
class CompletedOnboarding final : public OnboardingFlow {
public:
    AnyPublisher<OnboardingStage> stage() const override { return stage_; }
    OnboardingStage currentStage() const override { return stage_.value(); }
    void begin() override { stage_.send(OnboardingStage::done); }
    bool onboardingShown() const override { return false; }
    bool windowVisible() const override { return false; }
    bool clearedToQuit() const override { return true; }
    void bringWindowForward() override {}

private:
    CurrentValueSubject<OnboardingStage> stage_{OnboardingStage::working};
};

}  // namespace kestovar
