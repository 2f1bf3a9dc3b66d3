#pragma once
// The application's answer to "quit now?" while onboarding runs. The shell
// implements it: it terminates at once when the model is cleared to quit or no
// installation is under way, and otherwise asks the user first.
namespace kestovar::onboarding {

class OnboardingQuitGuard {
public:
    virtual ~OnboardingQuitGuard() = default;
    // Called on the main queue. May ask the user and may decide not to quit.
    virtual void requestQuit() = 0;
};

}  // namespace kestovar::onboarding
