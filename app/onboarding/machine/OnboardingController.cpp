#include "app/onboarding/machine/OnboardingController.h"

namespace kestovar::onboarding {

struct OnboardingController::Impl {
    Environment environment;
};

std::shared_ptr<OnboardingController> OnboardingController::make(StartupAction startupAction, Environment environment) {
    return std::shared_ptr<OnboardingController>(new OnboardingController(startupAction, std::move(environment)));
}

OnboardingController::OnboardingController(StartupAction startupAction, Environment environment)
    : impl_(std::make_unique<Impl>(Impl{std::move(environment)})), startupAction_(startupAction) {}

OnboardingController::~OnboardingController() = default;

void OnboardingController::setState(State, Action) {}
void OnboardingController::start() {}
bool OnboardingController::needsWelcome() const { return true; }
void OnboardingController::whatsNewShown() {}
void OnboardingController::splashFinished() {}
void OnboardingController::userInstallApproval() {}
void OnboardingController::userRetry() {}
void OnboardingController::userReinstall() {}
void OnboardingController::userFilterActivation() {}
void OnboardingController::userGo() {}
void OnboardingController::userRetryFromDeadEnd() {}
void OnboardingController::userQuit() {}
void OnboardingController::confirmExtensionUninstall() {}
void OnboardingController::postInstallCheckCompleted(ExtensionControl::Availability) {}

}  // namespace kestovar::onboarding
