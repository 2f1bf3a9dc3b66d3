/*
 * Turns the launch arguments into a single start-up action plus a list of the ones it does not
 * know, and gives an action's name as text.
 */
#include "app/shell/StartupAction.h"

namespace kestovar {

LaunchOptions parseLaunchOptions(const std::vector<std::string>& arguments) {
    LaunchOptions options;
    bool reset = false;
    bool uninstall = false;
    for (const auto& argument : arguments) {
        if (argument == kResetDatabaseOption)
            reset = true;
        else if (argument == kUninstallExtensionOption)
            uninstall = true;
        else
            options.unknown.push_back(argument);
    }
    // Decided after the loop, so neither order nor repetition matters: a reset option before or
    // after an uninstall option gives uninstallExtension either way.
    if (uninstall)
        options.startupAction = StartupAction::uninstallExtension;
    else if (reset)
        options.startupAction = StartupAction::resetDatabase;
    return options;
}

const char* startupActionName(StartupAction action) {
    switch (action) {
        case StartupAction::none: return "none";
        case StartupAction::resetDatabase: return "resetDatabase";
        case StartupAction::uninstallExtension: return "uninstallExtension";
    }
    return "none";
}

}  // namespace kestovar
