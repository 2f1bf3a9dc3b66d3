#pragma once
// What the user asked for when starting the application: the command-line
// stand-ins for the modifier keys held at launch.
#include <string>
#include <vector>

#include "app/onboarding/machine/OnboardingState.h"

namespace kestovar {

// The onboarding machine's own start-up actions.
using onboarding::StartupAction;

struct LaunchOptions {
    StartupAction startupAction = StartupAction::none;
    // Arguments that mean nothing to the application, in order (reported, then ignored).
    std::vector<std::string> unknown;
};

inline constexpr const char* kResetDatabaseOption = "--reset-database";
inline constexpr const char* kUninstallExtensionOption = "--uninstall-extension";

// "--uninstall-extension" wins over "--reset-database", as both keys together
// ask for the removal. Arguments Qt already consumed are gone by now.
LaunchOptions parseLaunchOptions(const std::vector<std::string>& arguments);

const char* startupActionName(StartupAction action);

}  // namespace kestovar
