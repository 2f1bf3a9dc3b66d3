/*
 * Maps the machine's state to the install page's single button: its label, whether it can be
 * pressed, and the action the page carries out on a press. Failure states go through a further
 * choice by error count, and states without a button give nullopt. The page title is chosen here
 * as well.
 */
#include "app/onboarding/ui/InstallButton.h"

#include "platform/bundle/Localized.h"

namespace kestovar::onboarding {
namespace {

using State = ControllerState;

InstallButton button(std::string_view label, InstallAction action, bool enabled = true) {
    return {localized(label), enabled, action};
}

// Retry first, reinstall from scratch on the second failure, then only a restart helps. The filter of
// another user is the administrator's to switch: retrying is all there is to offer.
InstallButton afterFailure(std::int64_t errors, std::string_view retryLabel, InstallAction retry, bool anotherUser) {
    if (anotherUser) return button(retryLabel, retry);
    // With this order, 0 or 1 errors give a retry, 2 give Reinstall and 3 or more give Quit.
    // tierOf() in the step texts uses the same limits, so the text that says to click on reinstall
    // appears beside that button; change them together.
    if (errors > 2) return button("Quit", InstallAction::quitForReboot);
    if (errors == 2) return button("Reinstall", InstallAction::userReinstall);
    return button(retryLabel, retry);
}

}  // namespace

std::optional<InstallButton> chooseButton(ControllerState state, std::int64_t installationErrors,
                                          bool filterServesAnotherUser) {
    switch (state) {
        case State::idle:
        case State::checkExtensionVersion:
        case State::waitUserInstallApproval:
        case State::installExtension:
        case State::installRequestSent:
            // These states share one button, so it stays in place while the install gets under
            // way, but it can be pressed only while the machine waits for approval.
            return button("Install Filter Service", InstallAction::userInstallApproval,
                          state == State::waitUserInstallApproval);
        case State::installationError:
        case State::installationFailure:
            return afterFailure(installationErrors, "Retry install", InstallAction::userRetry, filterServesAnotherUser);
        case State::waitUserFilterActivationRequest:
            return button("Activate Filter", InstallAction::userFilterActivation);
        case State::filterActivationError:
            return afterFailure(installationErrors, "Retry activation", InstallAction::userFilterActivation,
                                filterServesAnotherUser);
        case State::installRequiresReboot:
            return button("Quit", InstallAction::quitForReboot);
        default:
            return std::nullopt;
    }
}

std::string installPageTitle(bool controllerPresent, std::int64_t lastRunMajor) {
    // Major version 0 stands for no earlier run, so it gives "Installation", as does a missing
    // controller.
    return localized(controllerPresent && lastRunMajor != 0 ? "Update" : "Installation");
}

}  // namespace kestovar::onboarding
