/*
 * Translates a dead end into the strings its page shows. The reason selects an English sentence
 * that goes through localized(), a recorded error is wrapped by errorLine(), and the actions
 * become button labels in their own order, which the page relies on to pair them.
 */
#include "app/onboarding/ui/DeadEndTexts.h"

#include "app/onboarding/ui/InstallStepTexts.h"
#include "platform/bundle/Localized.h"

namespace kestovar::onboarding {
namespace {

std::string_view explanation(DeadEndReason reason) {
    switch (reason) {
        case DeadEndReason::filterRestartFailed:
            return "The content filter could not be switched on again";
        case DeadEndReason::removalIncomplete:
            return "The filter service could not be removed. Restarting your computer may help";
        case DeadEndReason::filterStatusUnavailable:
            return "The state of the content filter could not be read";
        case DeadEndReason::storeMigrationFailed:
            return "Your settings could not be brought up to date";
        case DeadEndReason::resetCancelled:
            return "The data reset was cancelled: nothing was changed. Retry asks again";
        case DeadEndReason::resetFailed:
            return "Your data could not be reset: nothing was changed";
    }
    // Reached only by a value outside the listed reasons; the switch has no default, so compilers
    // can warn when a new reason lacks its sentence.
    return {};
}

}  // namespace

DeadEndTexts deadEndTexts(const DeadEnd& deadEnd) {
    DeadEndTexts texts;
    texts.headline = localized("Kestovar cannot finish starting");
    texts.explanation = localized(explanation(deadEnd.reason));
    if (deadEnd.error) texts.errorLine = errorLine(deadEnd.error->description);
    // Anything but retry is labelled Quit, matching the page's click handler, which quits for
    // anything but retry. A third action needs both places changed.
    for (DeadEndAction action : deadEnd.actions)
        texts.buttons.push_back(localized(action == DeadEndAction::retry ? "Retry" : "Quit"));
    return texts;
}

}  // namespace kestovar::onboarding
