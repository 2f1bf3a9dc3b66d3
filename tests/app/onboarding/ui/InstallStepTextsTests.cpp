// What the install page says and offers in each state of the machine.
#include <gtest/gtest.h>

#include <cctype>

#include "app/onboarding/ui/InstallButton.h"
#include "app/onboarding/ui/InstallStepTexts.h"

namespace kestovar::onboarding {
namespace {

using State = ControllerState;
using K = StepElementKind;
using S = StepTextStyle;

// Checks which texts and which button the install page gets for a machine state, an error count
// and a few flags. A case builds its input with `in`, passes it to selectStepTexts or chooseButton
// and compares the whole answer with a literal, so a changed word, style or order fails the test.
// Elements that several cases expect are spelled once as constants. Two sweeps over
// allOnboardingStates() add rules that no table row states: which words must not appear, and that
// a text asking for a click names the button chosen for the same state and count. The calls take
// plain values, so no machine, window or clock has to be set up.
StepElement line(std::string text, S style = S::plain) { return {K::text, std::move(text), style}; }
// An element without words still has a text and a style, so both are spelled out for the
// comparison.
const StepElement kActivity{K::activityIndicator, "", S::plain};
const StepElement kSpace{K::flexibleSpace, "", S::plain};
// Only the installation pages and the reboot page use this plain-styled switch. The persistent
// activation error expects the same label in the padded style and spells its own element.
const StepElement kRelaunch{K::relaunchSwitch, "Relaunch Kestovar after reboot", S::plain};
const std::string kRestart = "The install should be able to proceed after you've restarted your computer";
const std::string kSystemIssue = "An issue in the system is preventing the install from finishing";
// One element holding a line break, not two elements. Its second line is also read by the click
// sweep below, which expects the word after "Click on" to be the label of the button in that
// state.
const StepElement kReinstallHint = line(
    "To try to work around this issue, Kestovar can reinstall its filter service from scratch.\n"
    "Click on reinstall to proceed",
    S::padded);
const StepElement kAdminNote = line("Removing the filter service may ask for an administrator's password", S::bold);

// A row of the table, filled by position. The name has no part in the comparison; it only tells
// which row failed.
struct StepCase {
    const char* name;
    StepTextsInput input;
    std::vector<StepElement> expected;
};

// The defaults describe the plainest input: no errors counted, no error recorded, the machine
// present and no earlier run, which is what a lastRunMajor of 0 stands for. A row therefore names
// only what it departs from.
StepTextsInput in(State state, std::int64_t errors = 0, std::optional<std::string> error = std::nullopt,
                  bool controller = true, std::int64_t lastRunMajor = 0) {
    // Filled by position, so the order must follow the members of StepTextsInput. The flag for a
    // filter serving another user is not in the list and keeps its default; the test that needs it
    // sets it afterwards.
    return {state, errors, std::move(error), controller, lastRunMajor};
}

TEST(InstallStepTexts, EachStateShowsItsElementsInOrder) {
    // The failure rows walk three tiers: counts 0 and 1 give the first text, 2 the recurring one
    // with the reinstall hint, and 3 or more the persistent one, as the row with 7 shows. In the
    // first tier a missing error is treated differently by the two families: installation keeps an
    // empty body line, while activation drops the line, and it puts "Error: " before a recorded
    // one.
    const std::vector<StepCase> cases = {
        {"checking", in(State::checkExtensionVersion),
         {line("Checking existing install…"), line("Please wait"), kActivity}},
        {"approval", in(State::waitUserInstallApproval),
         {line("Kestovar needs to install its filter service, a background program that controls Internet traffic"),
          line("The system may ask for an administrator's password to approve this install", S::small)}},
        {"awaiting approval", in(State::installAwaitingUserApproval),
         {line("You need to approve the filter's installation in the system's authorization dialog"),
          {K::settingsLink, "Open help", S::plain}}},
        {"reboot", in(State::installRequiresReboot),
         {line("A restart is required to complete the filter service install"),
          line("The install will proceed after you've restarted your computer", S::padded),
          {K::settingsLink, "Open help", S::plain}, kSpace, kRelaunch}},
        {"request sent", in(State::installRequestSent),
         {line("Waiting for the filter service install"), line("Install will continue automatically", S::small), kActivity}},
        {"filter request", in(State::requestActivateFilter),
         {line("Waiting for filter authorization"), line("Allow filter in the system dialog", S::small)}},
        {"filter wait", in(State::filterWait),
         {line("Waiting for filter to launch"), line("Install will continue automatically", S::small), kActivity}},
        {"filter launch wait", in(State::filterLaunchWait),
         {line("Waiting for filter to launch"), line("Install will continue automatically", S::small), kActivity}},
        {"removing", in(State::removeExtension),
         {line("Removing the filter service"), line("Reinstall will continue automatically", S::small), kActivity}},
        // Installation failures: first, recurring, persistent.
        {"install error 0", in(State::installationError, 0, "Boom"),
         {line("An error occurred during installation"), line("Boom", S::body)}},
        {"install error 1, no error recorded", in(State::installationError, 1),
         {line("An error occurred during installation"), line("", S::body)}},
        {"install failure 1", in(State::installationFailure, 1, "Boom"),
         {line("An error occurred during installation"), line("Boom", S::body)}},
        {"install error 2", in(State::installationError, 2, "Boom"),
         {line("A recurring error was encountered during installation"), line("Boom", S::body), kReinstallHint,
          kAdminNote}},
        {"install failure 2, no error recorded", in(State::installationFailure, 2),
         {line("A recurring error was encountered during installation"), line("", S::body), kReinstallHint,
          kAdminNote}},
        {"install error 3", in(State::installationError, 3, "Boom"),
         {line("Kestovar is unable to start its filter service"), line(kSystemIssue, S::padded), line(kRestart), kSpace,
          kRelaunch}},
        {"install failure 7", in(State::installationFailure, 7),
         {line("Kestovar is unable to start its filter service"), line(kSystemIssue, S::padded), line(kRestart), kSpace,
          kRelaunch}},
        // Activation failures: the same tiers with their own texts.
        {"activation error 0 without error", in(State::filterActivationError, 0),
         {line("An error occurred during filter activation")}},
        {"activation error 1", in(State::filterActivationError, 1, "Denied"),
         {line("An error occurred during filter activation"), line("Error: Denied")}},
        {"activation error 2", in(State::filterActivationError, 2),
         {line("A recurring error was encountered during filter activation"), line("", S::body), kReinstallHint,
          kAdminNote}},
        {"activation error 3", in(State::filterActivationError, 3, "Denied"),
         {line("Kestovar is unable to activate its filter"), line(kSystemIssue, S::padded), line(kRestart),
          {K::relaunchSwitch, "Relaunch Kestovar after reboot", S::padded}}},
        // The filter headline depends on an earlier run and on the machine being there.
        {"filter activation, first install", in(State::waitUserFilterActivationRequest, 0, {}, true, 0),
         {line("Kestovar now needs to enable its filter"),
          line("Click Activate Filter to proceed. The system may prompt you to allow the filter", S::small)}},
        {"filter activation, update", in(State::waitUserFilterActivationRequest, 0, {}, true, 2),
         {line("Kestovar has updated its filter and needs to re-enable it"),
          line("Click Activate Filter to proceed. The system may prompt you to allow the filter", S::small)}},
        {"filter activation, machine gone", in(State::waitUserFilterActivationRequest, 0, {}, false, 2),
         {line("Kestovar now needs to enable its filter"),
          line("Click Activate Filter to proceed. The system may prompt you to allow the filter", S::small)}},
    };
    for (const StepCase& c : cases) {
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(selectStepTexts(c.input), c.expected) << c.name;
    }
}

// The input is loaded on purpose with three errors, a recorded error, the machine present and an
// earlier run. In a failure state this would select the persistent tier; in these states it must
// all be ignored.
TEST(InstallStepTexts, StatesWithoutExplanationShowAnEmptyBlock) {
    for (State state : {State::idle, State::waitingForSplashFinish, State::preFlightCheck, State::installExtension,
                        State::uninstallExtension, State::checkFilterActivation, State::postInstallCheck,
                        State::filterReady, State::resetDatabase, State::migrateDatabase, State::ready, State::done,
                        State::quit})
        EXPECT_TRUE(selectStepTexts(in(state, 3, "Boom", true, 2)).empty()) << static_cast<int>(state);
}

// The texts speak of this system: no other operating system's names, settings or programs.
TEST(InstallStepTexts, NoStateSpeaksOfAnotherOperatingSystem) {
    // Matched as case-sensitive substrings, which is why "system extension" appears in two
    // spellings and why "Mac " keeps its trailing space, so that a word merely beginning with
    // those letters does not match. The last five entries are not foreign names but misspellings
    // and a wrongly joined verb: the hint's "work around this" passes, "workaround this" would
    // not.
    const std::vector<std::string> foreign = {"macOS", "Mac ", "Big Sur", "System Preferences", "System Settings",
                                              "Finder", "System Extension", "Network Extension", "system extension",
                                              "network extension", "occured", "enountered", "encounterd", "cheking",
                                              "workaround this"};
    // The counts 0, 2 and 3 reach the first, the recurring and the persistent tier of the failure
    // texts.
    for (State state : allOnboardingStates())
        for (std::int64_t errors : {0, 2, 3}) {
            std::vector<std::string> shown;
            // With an earlier run of 2, the machine's presence decides the filter headline: true
            // gives the "has updated its filter" text and false the "now needs to enable" text, so
            // both get scanned.
            for (bool controller : {true, false})
                for (const StepElement& element : selectStepTexts(in(state, errors, "Boom", controller, 2)))
                    shown.push_back(element.text);
            // The label is read by the user as well, so it is held to the same words. The choice
            // does not take the controller flag, so asking once per state and count is enough.
            if (const auto button = chooseButton(state, errors)) shown.push_back(button->label);
            for (const std::string& text : shown)
                for (const std::string& word : foreign)
                    EXPECT_EQ(text.find(word), std::string::npos)
                        << onboardingStateName(state) << " with " << errors << " errors: " << text;
        }
}

// A text that tells the user what to click names the one button the page shows in that state.
TEST(InstallStepTexts, AClickTheTextAsksForIsOnTheButtonThePageHas) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of a non-ASCII character such as the "…" in the checking text can be where
    // char is signed.
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // Counts the texts that ask for a click. Without the check on it at the end, the sweep would
    // pass without testing anything once no text contained the word.
    int asked = 0;
    for (State state : allOnboardingStates())
        for (std::int64_t errors : {0, 1, 2, 3})
            for (bool controller : {true, false})
                for (std::int64_t lastRunMajor : {0, 2}) {
                    // Chosen from the same state and count as the texts, so the pair compared is
                    // the one a page would show together.
                    const auto button = chooseButton(state, errors);
                    for (const StepElement& element :
                         selectStepTexts(in(state, errors, "Boom", controller, lastRunMajor))) {
                        const std::string text = lower(element.text);
                        // Looks at the first "click" of an element only; a second one in the same
                        // text would go unchecked.
                        const auto click = text.find("click");
                        if (click == std::string::npos) continue;
                        ++asked;
                        // ASSERT, because the button is dereferenced below and an empty optional
                        // must not get that far.
                        ASSERT_TRUE(button) << onboardingStateName(state) << ": \"" << element.text
                                            << "\" on a page without a button";
                        // The words after "click" (and an "on") begin with the button's label.
                        std::string rest = text.substr(click + 5);
                        // For "click on reinstall to proceed" the rest is " on reinstall to
                        // proceed", and dropping three characters leaves " reinstall to proceed".
                        // The leading space must stay, since the comparison puts one before the
                        // label. "click activate filter to proceed" has no "on" and is left as it
                        // is.
                        if (rest.rfind(" on ", 0) == 0) rest = rest.substr(3);
                        // Searching backwards from position 0 can only match at the very start, so
                        // this is a prefix test: 0 when the rest begins with the label, npos
                        // otherwise.
                        EXPECT_EQ(rest.rfind(" " + lower(button->label), 0), 0u)
                            << onboardingStateName(state) << " with " << errors << " errors: \"" << element.text
                            << "\" above a button labelled \"" << button->label << "\"";
                    }
                }
    EXPECT_GT(asked, 0);
}

TEST(InstallStepTexts, TheLinkOpensHelpAtTheApprovalSection) {
    const auto elements = selectStepTexts(in(State::installAwaitingUserApproval));
    // Must stop the test on a wrong size, as the next line indexes the second element.
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[1], (StepElement{K::settingsLink, "Open help", S::plain}));
    // The link element carries only its label, so the place in the help is checked through its own
    // constant. STREQ compares the characters, not the pointers.
    EXPECT_STREQ(kExtensionApprovalHelpAnchor, "extension-approval");
}

// An empty `expected` means that the page has no button at all, which differs from a button that
// is shown but disabled.
struct ButtonCase {
    State state;
    std::int64_t errors;
    std::optional<InstallButton> expected;
};

TEST(InstallButtonChoice, OneButtonPerStateAndErrorCount) {
    using A = InstallAction;
    // Differs from the button of waitUserInstallApproval only in the enabled flag: label and
    // action are the same.
    const InstallButton installDisabled{"Install Filter Service", false, A::userInstallApproval};
    const InstallButton quit{"Quit", true, A::quitForReboot};
    const InstallButton reinstall{"Reinstall", true, A::userReinstall};
    // In the failure states the count picks the button by the same tiers as the texts: up to 1
    // retries, 2 reinstalls, 3 or more quits. Elsewhere the count does not escalate:
    // waitUserFilterActivationRequest keeps "Activate Filter" with 5 errors, and
    // installRequiresReboot offers Quit with none.
    const std::vector<ButtonCase> cases = {
        {State::idle, 0, installDisabled},
        {State::checkExtensionVersion, 0, installDisabled},
        {State::installExtension, 0, installDisabled},
        {State::installRequestSent, 0, installDisabled},
        {State::waitUserInstallApproval, 0, InstallButton{"Install Filter Service", true, A::userInstallApproval}},
        {State::installationError, 0, InstallButton{"Retry install", true, A::userRetry}},
        {State::installationError, 1, InstallButton{"Retry install", true, A::userRetry}},
        {State::installationError, 2, reinstall},
        {State::installationError, 3, quit},
        {State::installationFailure, 1, InstallButton{"Retry install", true, A::userRetry}},
        {State::installationFailure, 2, reinstall},
        {State::installationFailure, 9, quit},
        {State::waitUserFilterActivationRequest, 5, InstallButton{"Activate Filter", true, A::userFilterActivation}},
        {State::filterActivationError, 1, InstallButton{"Retry activation", true, A::userFilterActivation}},
        {State::filterActivationError, 2, reinstall},
        {State::filterActivationError, 3, quit},
        {State::installRequiresReboot, 0, quit},
        {State::installAwaitingUserApproval, 0, std::nullopt},
        {State::requestActivateFilter, 0, std::nullopt},
        {State::filterWait, 0, std::nullopt},
        {State::filterLaunchWait, 0, std::nullopt},
        {State::removeExtension, 0, std::nullopt},
        {State::postInstallCheck, 0, std::nullopt},
        {State::ready, 0, std::nullopt},
        {State::done, 0, std::nullopt},
    };
    for (const ButtonCase& c : cases)
        EXPECT_EQ(chooseButton(c.state, c.errors), c.expected)
            << "state " << static_cast<int>(c.state) << ", errors " << c.errors;
}

// While the filter serves another user, no failure page offers what would remove it (a reinstall), nor a
// restart that changes nothing: it says what an administrator runs to switch users, and offers to try again.
TEST(InstallButtonChoice, WhileTheFilterServesAnotherUserEveryRetryPageOffersOnlyToTryAgainAndSaysHowToSwitch) {
    using A = InstallAction;
    // Serves as input and as expected output, since the page must show it unchanged. Even the
    // activation state adds no "Error: " before it here.
    const std::string error = "The filter on this computer serves another user: it serves one user at a time, and "
                              "none of that user's data is shown here";
    // The retry differs by state: after an activation error the button repeats the filter
    // activation, not the install.
    const struct {
        State state;
        InstallButton retry;
    } states[] = {
        {State::installationError, {"Retry install", true, A::userRetry}},
        {State::installationFailure, {"Retry install", true, A::userRetry}},
        {State::filterActivationError, {"Retry activation", true, A::userFilterActivation}},
    };
    for (const auto& s : states) {
        // Without the flag these counts would give retry, reinstall, quit and quit. With it, all
        // four must give the same retry button and the same four lines.
        for (std::int64_t errors : {1, 2, 3, 7}) {
            SCOPED_TRACE("state " + std::to_string(static_cast<int>(s.state)) + ", errors " + std::to_string(errors));
            EXPECT_EQ(chooseButton(s.state, errors, true), s.retry);
            StepTextsInput input = in(s.state, errors, error);
            // Set after the call because `in` has no parameter for it.
            input.filterServesAnotherUser = true;
            EXPECT_EQ(selectStepTexts(input),
                      (std::vector<StepElement>{
                          line("Kestovar cannot use the filter now"), line(error, S::body),
                          line("To switch users, an administrator deactivates the filter for the other user with this "
                               "command, then you try again:",
                               S::padded),
                          line("sudo /usr/lib/kestovar/Kestovar/Contents/bin/KestovarSystemHelper deactivate "
                               "local.kestovar.Kestovar.FilterExtension",
                               S::body)}));
        }
    }
}

// The first argument is the machine's presence, the second the major version of the last run. Both
// have to speak for an update, which is the condition the filter headline follows too: its row
// with the machine gone and an earlier run of 2 gets the first-install text.
TEST(InstallButtonChoice, TitleSaysUpdateOnlyAfterAnEarlierRunWithTheMachineThere) {
    EXPECT_EQ(installPageTitle(true, 0), "Installation");
    EXPECT_EQ(installPageTitle(false, 3), "Installation");
    EXPECT_EQ(installPageTitle(true, 3), "Update");
}

}  // namespace
}  // namespace kestovar::onboarding
