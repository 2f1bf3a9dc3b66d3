#pragma once
// The one button at the bottom of the install page, chosen from the machine's
// state and the number of failed attempts, and the page's title.
#include <cstdint>
#include <optional>
#include <string>

#include "app/onboarding/ui/ControllerState.h"

namespace kestovar::onboarding {

enum class InstallAction {
    userInstallApproval,
    userRetry,
    userReinstall,
    userFilterActivation,
    quitForReboot,  // quits, re-enabling the login item when the relaunch switch is on
};

struct InstallButton {
    std::string label;
    bool enabled = true;
    InstallAction action = InstallAction::userInstallApproval;
    friend bool operator==(const InstallButton&, const InstallButton&) = default;
};

// Nothing for states in which the machine goes on by itself.
// While the filter serves another user, a failure offers only to try again: a reinstall would remove it.
std::optional<InstallButton> chooseButton(ControllerState state, std::int64_t installationErrors,
                                          bool filterServesAnotherUser = false);

// "Update" once an earlier version has run (and the machine is there), else "Installation".
std::string installPageTitle(bool controllerPresent, std::int64_t lastRunMajor);

}  // namespace kestovar::onboarding
