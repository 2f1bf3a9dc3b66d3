// The onboarding window's state map: which entry a change of the machine or a
// page's request finds, and in which order the lookups go.
#include <gtest/gtest.h>

#include "app/onboarding/ui/BackgroundOffset.h"
#include "app/onboarding/ui/OnboardingStateMap.h"

namespace kestovar::onboarding {
namespace {

using C = ControllerState;
using Ui = OnboardingUiState;
using A = StateMapAction;
using M = StateMapMatch;

// One row of the table below. A row without an action expects the lookup to find nothing, and its
// next and match are then not compared. An action with an absent next, as for
// waitingForSplashFinish, expects an entry that names no next window state.
struct ChangeCase {
    Ui ui;
    C controller;
    std::optional<A> action;  // absent: no entry
    std::optional<Ui> next;
    // Stands last so that a row can leave it out. Only rows answered by an entry for the exact
    // pair of window and machine state spell out M::specific.
    M match = M::genericControllerState;
};

TEST(OnboardingStateMap, ChangesOfTheMachineFindTheirEntry) {
    const std::vector<ChangeCase> cases = {
        {Ui::hidden, C::idle, A::dropWindow, Ui::hidden},
        {Ui::waitUserInstallApproval, C::idle, A::dropWindow, Ui::hidden},
        {Ui::hidden, C::waitingForSplashFinish, A::welcomeOrSkipSplash, std::nullopt},
        // The specific key wins over the generic one while hidden.
        {Ui::hidden, C::ready, A::sendUserGo, Ui::done, M::specific},
        {Ui::welcome, C::ready, A::pushDone, Ui::ready},
        {Ui::waitUserInstallApproval, C::ready, A::pushDone, Ui::ready},
        {Ui::hidden, C::installationError, A::showWindowAndPushInstall, Ui::waitUserInstallApproval, M::specific},
        {Ui::hidden, C::installationFailure, A::showWindowAndPushInstall, Ui::waitUserInstallApproval, M::specific},
        {Ui::welcome, C::installationError, std::nullopt, std::nullopt},  // the open install page follows by itself
        {Ui::welcome, C::waitUserInstallApproval, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {Ui::whatsNew, C::filterActivationError, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {Ui::hidden, C::waitUserFilterActivationRequest, A::showWindowAndPushInstall, Ui::waitUserInstallApproval},
        {Ui::ready, C::done, A::closeWindowForGood, Ui::stopped, M::specific},
        {Ui::done, C::done, A::closeWindowForGood, Ui::stopped, M::specific},
        {Ui::welcome, C::done, std::nullopt, std::nullopt},
        {Ui::welcome, C::preFlightCheck, std::nullopt, std::nullopt},
        {Ui::hidden, C::installExtension, std::nullopt, std::nullopt},
        {Ui::hidden, C::uninstallExtension, std::nullopt, std::nullopt},
        {Ui::hidden, C::quit, std::nullopt, std::nullopt},
    };
    const OnboardingStateMap map = OnboardingStateMap::standard();
    for (const ChangeCase& c : cases) {
        const auto found = map.forControllerChange(c.ui, c.controller);
        // The window's state is printed by name, the machine's as its integer value, so a failing
        // label has to be matched against the order of ControllerState.
        const std::string label = std::string(onboardingUiStateName(c.ui)) + " / " + std::to_string(int(c.controller));
        // Both sides must be present or both absent. ASSERT ends the test at a mismatch, which
        // keeps the dereferences of found and c.action below from touching an empty optional, but
        // also leaves the later rows unchecked.
        ASSERT_EQ(found.has_value(), c.action.has_value()) << label;
        if (!found) continue;
        EXPECT_EQ(found->entry->action, *c.action) << label;
        EXPECT_EQ(found->entry->next, c.next) << label;
        EXPECT_EQ(found->match, c.match) << label;
    }
}

// Every state in which the machine waits for the user, and only the user, opens
// the window even when onboarding ran hidden so far (a silent reinstall that
// needs approval or a restart would otherwise leave a process nobody can see).
TEST(OnboardingStateMap, EveryStateWaitingForTheUserOpensTheWindowFromHidden) {
    const OnboardingStateMap map = OnboardingStateMap::standard();
    // The match is left out of this check on purpose of the loop: from hidden, installationError
    // is answered by a specific entry and waitUserFilterActivationRequest by a generic one, and
    // either will do as long as the window opens.
    for (C state : {C::waitUserInstallApproval, C::installationError, C::installationFailure,
                    C::installAwaitingUserApproval, C::installRequiresReboot, C::waitUserFilterActivationRequest,
                    C::filterActivationError}) {
        const auto found = map.forControllerChange(Ui::hidden, state);
        ASSERT_TRUE(found) << int(state);
        EXPECT_EQ(found->entry->action, A::showWindowAndPushInstall) << int(state);
        EXPECT_EQ(found->entry->next, Ui::waitUserInstallApproval) << int(state);
    }
}

// Like ChangeCase, with the window state a page asks for as a third part of the lookup.
struct RequestCase {
    Ui ui;
    C controller;
    Ui requested;
    std::optional<A> action;
    std::optional<Ui> next;
    M match = M::genericControllerState;
};

// A request for whatsNew from welcome is answered by the window's generic entry, with the same
// result in waitingForSplashFinish and preFlightCheck. A request for ready depends on the machine:
// waitingForSplashFinish gives finishSplash, installationError gives pushInstall, and
// preFlightCheck gives nothing.
TEST(OnboardingStateMap, PageRequestsLookUpSpecificThenWindowThenMachine) {
    const std::vector<RequestCase> cases = {
        {Ui::welcome, C::waitingForSplashFinish, Ui::whatsNew, A::pushWhatsNew, Ui::whatsNew, M::genericUiState},
        {Ui::welcome, C::preFlightCheck, Ui::whatsNew, A::pushWhatsNew, Ui::whatsNew, M::genericUiState},
        {Ui::whatsNew, C::waitingForSplashFinish, Ui::whatsNew, std::nullopt, std::nullopt},
        {Ui::welcome, C::waitingForSplashFinish, Ui::ready, A::finishSplash, std::nullopt},
        {Ui::whatsNew, C::waitingForSplashFinish, Ui::ready, A::finishSplash, std::nullopt},
        {Ui::whatsNew, C::installationError, Ui::ready, A::pushInstall, Ui::waitUserInstallApproval},
        {Ui::welcome, C::installationFailure, Ui::ready, A::pushInstall, Ui::waitUserInstallApproval},
        {Ui::welcome, C::preFlightCheck, Ui::ready, std::nullopt, std::nullopt},
    };
    const OnboardingStateMap map = OnboardingStateMap::standard();
    for (const RequestCase& c : cases) {
        const auto found = map.forRequest(c.ui, c.controller, c.requested);
        const std::string label = std::string(onboardingUiStateName(c.ui)) + " / " + std::to_string(int(c.controller)) +
                                  " / " + std::string(onboardingUiStateName(c.requested));
        // Checked before anything is dereferenced. Past this line an empty result means that the
        // row expected none.
        ASSERT_EQ(found.has_value(), c.action.has_value()) << label;
        if (!found) continue;
        EXPECT_EQ(found->entry->action, *c.action) << label;
        EXPECT_EQ(found->entry->next, c.next) << label;
        EXPECT_EQ(found->match, c.match) << label;
    }
}

TEST(OnboardingStateMap, AnEmptiedMapFindsNothing) {
    OnboardingStateMap map = OnboardingStateMap::standard();
    // The tables above show that the standard map answers hidden with ready, and the whatsNew
    // request from welcome, so the empty results for these two below come from the clearing.
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.forControllerChange(Ui::stopped, C::idle));
    EXPECT_FALSE(map.forControllerChange(Ui::hidden, C::ready));
    EXPECT_FALSE(map.forRequest(Ui::welcome, C::waitingForSplashFinish, Ui::whatsNew));
}

TEST(OnboardingStateMap, KeysOfTheTableAreUnique) {
    const OnboardingStateMap map = OnboardingStateMap::standard();
    const auto& entries = map.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = i + 1; j < entries.size(); ++j) {
            // With two equal keys, the entry found would hang on how the lookup searches. Starting
            // j at i + 1 compares each pair once and no entry with itself; a failure prints both
            // positions.
            EXPECT_FALSE(entries[i].key == entries[j].key) << i << " " << j;
        }
}

// The rows for whatsNew and waitUserInstallApproval follow -100 * (depth - 1), held at -500: depth
// 3 gives -200, depth 6 gives -500, and 7 or 1000 stay there. Welcome at depth 0 expects 0, not
// the +100 of that formula, and ready expects -500 whatever the depth.
TEST(OnboardingBackground, SlidesLeftWithEveryPageAfterTheFirstAndFullyWhenReady) {
    struct Case {
        Ui ui;
        std::int64_t depth;
        double offset;
    };
    // The loop keeps the temporary vector alive until it ends, so c stays valid in every round.
    for (const Case& c : std::vector<Case>{{Ui::welcome, 0, 0},
                                           {Ui::whatsNew, 1, 0},
                                           {Ui::whatsNew, 2, -100},
                                           {Ui::waitUserInstallApproval, 3, -200},
                                           {Ui::waitUserInstallApproval, 6, -500},
                                           {Ui::waitUserInstallApproval, 7, -500},
                                           {Ui::waitUserInstallApproval, 1000, -500},
                                           {Ui::ready, 0, -500},
                                           {Ui::ready, 2, -500}})
        EXPECT_DOUBLE_EQ(onboardingBackgroundOffset(c.ui, c.depth), c.offset)
            << onboardingUiStateName(c.ui) << " depth " << c.depth;
}

}  // namespace
}  // namespace kestovar::onboarding
