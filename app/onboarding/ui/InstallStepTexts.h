#pragma once
// The middle block of the install page: for the machine's state, what the
// application does and what the user has to do, as a list of elements that the
// page lays out top to bottom.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/onboarding/ui/ControllerState.h"

namespace kestovar::onboarding {

enum class StepElementKind {
    text,
    activityIndicator,  // indeterminate progress
    settingsLink,       // link-style button: "Open help" at the section on approving the filter
    flexibleSpace,      // pushes what follows to the bottom of the block
    relaunchSwitch,     // "Relaunch Kestovar after reboot", bound to the page's flag
};

enum class StepTextStyle {
    plain,   // the block's headline font
    small,   // 13 pt regular, 16 pt above
    padded,  // headline font, 16 pt above
    bold,    // headline font, bold
    body,    // body font (an error's own description)
};

struct StepElement {
    StepElementKind kind = StepElementKind::text;
    std::string text;  // the text, the link's or the switch's label; empty otherwise
    StepTextStyle style = StepTextStyle::plain;
    friend bool operator==(const StepElement&, const StepElement&) = default;
};

struct StepTextsInput {
    ControllerState controllerState{};
    std::int64_t installationErrors = 0;
    // The description of the last installation error, when there is one.
    std::optional<std::string> lastInstallationError;
    // Whether the model still reaches the machine.
    bool controllerPresent = false;
    // Major number of "LastRunVersion": 0 on a first installation.
    std::int64_t lastRunMajor = 0;
    // The last error says the filter serves another user of this computer.
    bool filterServesAnotherUser = false;
};

// Empty for states that need no explanation (the page's button says it all).
std::vector<StepElement> selectStepTexts(const StepTextsInput& input);

// "Error: " and the error's own description.
std::string errorLine(const std::string& description);

// What an administrator runs to take the filter from the user it serves (the installed helper).
inline constexpr const char* kSwitchUsersCommand =
    "sudo /usr/lib/kestovar/Kestovar/Contents/bin/KestovarSystemHelper deactivate local.kestovar.Kestovar.FilterExtension";

// The help section the link opens: approving the filter's installation.
inline constexpr const char* kExtensionApprovalHelpAnchor = "extension-approval";

}  // namespace kestovar::onboarding
