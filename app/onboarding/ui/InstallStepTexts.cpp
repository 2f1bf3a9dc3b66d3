/*
 * Selects what the install page says for each state of the machine, as a list of elements that
 * InformationTextView turns into widgets. Small helpers build the elements and translate their
 * text. The two failure states of the install and the one of the activation branch further, first
 * on whether the filter serves another user, then on the number of errors. Nothing is stored: the
 * same input gives the same choice of elements, which lets the view compare lists and skip a
 * rebuild.
 */
#include "app/onboarding/ui/InstallStepTexts.h"

#include "platform/bundle/Localized.h"

namespace kestovar::onboarding {
namespace {

using State = ControllerState;

// The English text is handed to localized(), so rewording it here also changes what is looked up.
StepElement text(std::string_view english, StepTextStyle style = StepTextStyle::plain) {
    return {StepElementKind::text, localized(english), style};
}
StepElement activity() { return {StepElementKind::activityIndicator, {}, StepTextStyle::plain}; }
StepElement flexibleSpace() { return {StepElementKind::flexibleSpace, {}, StepTextStyle::plain}; }
StepElement helpLink() { return {StepElementKind::settingsLink, localized("Open help"), StepTextStyle::plain}; }
StepElement relaunchSwitch(StepTextStyle style = StepTextStyle::plain) {
    return {StepElementKind::relaunchSwitch, localized("Relaunch Kestovar after reboot", "Relaunch to finish install"),
            style};
}
// The error's own words, never a translation key; an empty line without one.
StepElement errorDetail(const StepTextsInput& input) {
    return {StepElementKind::text, input.lastInstallationError.value_or(std::string()), StepTextStyle::body};
}

enum class ErrorTier { first, recurring, persistent };
// Fewer than 2 errors is first, exactly 2 is recurring, and 3 or more is persistent.
// afterFailure() splits the count in the same way for the button.
ErrorTier tierOf(std::int64_t errors) {
    if (errors < 2) return ErrorTier::first;
    return errors == 2 ? ErrorTier::recurring : ErrorTier::persistent;
}

// Shared by install and activation failures, which differ only in the headline. The wording tells
// the user to click on reinstall, so it belongs with the button offered at exactly two errors.
std::vector<StepElement> recurring(std::string_view headline, const StepTextsInput& input) {
    return {text(headline), errorDetail(input),
            text("To try to work around this issue, Kestovar can reinstall its filter service from scratch.\n"
                 "Click on reinstall to proceed",
                 StepTextStyle::padded),
            text("Removing the filter service may ask for an administrator's password", StepTextStyle::bold)};
}

// Nothing here would help: the filter is the other user's until an administrator takes it from them.
std::vector<StepElement> servesAnotherUser(const StepTextsInput& input) {
    // The command is put in as it stands, without localized(), since a translated command would
    // not run.
    return {text("Kestovar cannot use the filter now"), errorDetail(input),
            text("To switch users, an administrator deactivates the filter for the other user with this command, "
                 "then you try again:",
                 StepTextStyle::padded),
            {StepElementKind::text, kSwitchUsersCommand, StepTextStyle::body}};
}

std::vector<StepElement> installFailed(const StepTextsInput& input) {
    // Checked before the count, so even three errors do not bring up the restart advice. The
    // button choice makes the same check first and keeps offering a retry.
    if (input.filterServesAnotherUser) return servesAnotherUser(input);
    switch (tierOf(input.installationErrors)) {
        // The switch goes with the Quit button offered from the third error on: pressing it passes
        // the switch's value to the model. The error's own words are left out at this tier.
        case ErrorTier::persistent:
            return {text("Kestovar is unable to start its filter service"),
                    text("An issue in the system is preventing the install from finishing", StepTextStyle::padded),
                    text("The install should be able to proceed after you've restarted your computer"),
                    flexibleSpace(), relaunchSwitch()};
        case ErrorTier::recurring:
            return recurring("A recurring error was encountered during installation", input);
        case ErrorTier::first:
            break;
    }
    // Without a recorded error the detail is still added as an empty line, unlike in
    // activationFailed(), which leaves it out.
    return {text("An error occurred during installation"), errorDetail(input)};
}

std::vector<StepElement> activationFailed(const StepTextsInput& input) {
    if (input.filterServesAnotherUser) return servesAnotherUser(input);
    switch (tierOf(input.installationErrors)) {
        case ErrorTier::persistent:
            // No flexible space here, unlike the install case; the padded style makes the view add
            // a gap above the switch instead.
            return {text("Kestovar is unable to activate its filter"),
                    text("An issue in the system is preventing the install from finishing", StepTextStyle::padded),
                    text("The install should be able to proceed after you've restarted your computer"),
                    relaunchSwitch(StepTextStyle::padded)};
        case ErrorTier::recurring:
            return recurring("A recurring error was encountered during filter activation", input);
        case ErrorTier::first:
            break;
    }
    std::vector<StepElement> elements{text("An error occurred during filter activation")};
    // On a first activation failure the description is wrapped as "Error: ..." in the plain style,
    // whereas install failures show it bare in the body style.
    if (input.lastInstallationError) {
        elements.push_back({StepElementKind::text, errorLine(*input.lastInstallationError), StepTextStyle::plain});
    }
    return elements;
}

}  // namespace

std::string errorLine(const std::string& description) {
    std::string line = localized("Error: %1");
    // A translation that lacks the placeholder is returned unchanged, without the description.
    // Only the first %1 is replaced and the result is not scanned again, so a %1 within the
    // description stays. With the English text, "timed out" gives "Error: timed out".
    if (const auto at = line.find("%1"); at != std::string::npos) line.replace(at, 2, description);
    return line;
}

std::vector<StepElement> selectStepTexts(const StepTextsInput& input) {
    switch (input.controllerState) {
        case State::checkExtensionVersion:
            return {text("Checking existing install…"), text("Please wait"), activity()};
        case State::waitUserInstallApproval:
            return {text("Kestovar needs to install its filter service, a background program that "
                         "controls Internet traffic"),
                    text("The system may ask for an administrator's password to approve this install", StepTextStyle::small)};
        case State::installAwaitingUserApproval:
            return {text("You need to approve the filter's installation in the system's authorization dialog"),
                    helpLink()};
        // The same state gives a Quit button in chooseButton(), which reads the relaunch switch
        // placed at the end here.
        case State::installRequiresReboot:
            return {text("A restart is required to complete the filter service install"),
                    text("The install will proceed after you've restarted your computer", StepTextStyle::padded),
                    helpLink(), flexibleSpace(), relaunchSwitch()};
        // Both states share their texts, just as they share their button.
        case State::installationError:
        case State::installationFailure:
            return installFailed(input);
        case State::installRequestSent:
            return {text("Waiting for the filter service install"),
                    text("Install will continue automatically", StepTextStyle::small), activity()};
        case State::waitUserFilterActivationRequest:
            // The same test as in installPageTitle(), so the update wording appears under the
            // "Update" title. A missing controller or a major version of 0 gives the first-time
            // wording.
            return {text(input.controllerPresent && input.lastRunMajor != 0
                             ? "Kestovar has updated its filter and needs to re-enable it"
                             : "Kestovar now needs to enable its filter"),
                    // Names the page's button, "Activate Filter".
                    text("Click Activate Filter to proceed. The system may prompt you to allow the filter",
                         StepTextStyle::small)};
        case State::requestActivateFilter:
            return {text("Waiting for filter authorization"),
                    text("Allow filter in the system dialog", StepTextStyle::small)};
        // Both waiting states show the same list, so going from one to the other leaves the view's
        // widgets untouched.
        case State::filterWait:
        case State::filterLaunchWait:
            return {text("Waiting for filter to launch"),
                    text("Install will continue automatically", StepTextStyle::small), activity()};
        case State::removeExtension:
            return {text("Removing the filter service"),
                    text("Reinstall will continue automatically", StepTextStyle::small), activity()};
        case State::filterActivationError:
            return activationFailed(input);
        // States not listed, idle and installExtension among them, give an empty list, which
        // clears the view. The page may still show a button for them, since chooseButton() decides
        // that separately.
        default:
            return {};
    }
}

}  // namespace kestovar::onboarding
