// The paths through the machine, its events in accepting and refusing states,
// and its start-up checks, on a manual clock with a scripted extension.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/app/onboarding/machine/OnboardingTestSupport.h"

namespace kestovar::onboarding::testing {
namespace {

// The flow cases build a MachineHarness, bring the machine to a starting point with one of its to…
// helpers, feed it user events or extension statuses, and then compare the state, the visited
// list, the log lines and the calls that the scripted extension recorded. Events and statuses take
// effect through queued work, so settle() runs that work before a result is checked, while
// advance() moves the clock for pauses, polls and time-outs. Scripted answers and defaults have to
// be in place before the step that reads them, which is why they are set ahead of the helper or
// event that follows.
TEST(OnboardingStateNames, EveryStateHasItsCaseNameAndOnlyThoseParse) {
    // The set holds views, not copies, so the names have to outlive the loop.
    std::set<std::string_view> names;
    for (auto state : allOnboardingStates()) {
        const auto name = onboardingStateName(state);
        EXPECT_EQ(onboardingStateFromName(name), state) << name;
        names.insert(name);
    }
    // The set drops duplicates, so 26 also shows that no two states share a name. A state added to
    // the list has to raise this number.
    EXPECT_EQ(names.size(), 26u);
    EXPECT_EQ(onboardingStateName(State::waitUserFilterActivationRequest), "waitUserFilterActivationRequest");
    // Parsing is exact: a capital first letter, an empty string and a trailing space each give no
    // state instead of a near match.
    EXPECT_FALSE(onboardingStateFromName("Ready"));
    EXPECT_FALSE(onboardingStateFromName(""));
    EXPECT_FALSE(onboardingStateFromName("ready "));
}

TEST(OnboardingFlow, NewInstallPassesFifteenStatesToDone) {
    MachineHarness h;
    h.toInstallApproval();
    EXPECT_EQ(h.state(), State::waitUserInstallApproval);
    EXPECT_TRUE(h.logged("Extension is not running, will install"));

    h.controller->userInstallApproval();
    h.settle();
    EXPECT_EQ(h.state(), State::installRequestSent);
    h.activationStatus(ActivationStatus::awaitingUserApproval, std::nullopt);
    h.settle();
    EXPECT_EQ(h.state(), State::installAwaitingUserApproval);
    h.activationStatus(ActivationStatus::activated, std::nullopt);
    // The machine pauses 1 s after the activated status. Checking at 0.9 s and again at 1.0 s
    // catches a pause that is too short as well as one that is too long.
    h.advance(0.9);
    EXPECT_EQ(h.state(), State::installAwaitingUserApproval);
    h.advance(0.1);
    EXPECT_EQ(h.state(), State::waitUserFilterActivationRequest);
    EXPECT_TRUE(h.logged("Initial install, requesting permission to enable filter"));

    h.controller->userFilterActivation();
    h.settle();
    EXPECT_EQ(h.state(), State::filterLaunchWait);
    // The same two-sided check for the launch wait: 1.9 s must leave it running, and the next 0.1
    // s completes the 2 s and lets the post-install check begin.
    h.advance(1.9);
    EXPECT_EQ(h.state(), State::filterLaunchWait);
    h.advance(0.1);
    ASSERT_TRUE(h.settleUntil(State::ready));
    // The flag is still set while the post-install check runs and is cleared by its success, so it
    // must be false once ready is reached.
    EXPECT_FALSE(h.controller->newInstall());
    h.controller->userGo();
    h.settle();

    // Several of these states, such as checkFilterActivation and requestActivateFilter, are passed
    // within one settling and cannot be seen by the checks above; only this list pins their order.
    // The starting state idle is not in it, and as the first change is logged from idle, 15
    // entries go with 15 "State changed" lines.
    const std::vector<State> expected{
        State::waitingForSplashFinish, State::preFlightCheck, State::waitUserInstallApproval,
        State::installExtension, State::installRequestSent, State::installAwaitingUserApproval,
        State::checkFilterActivation, State::waitUserFilterActivationRequest, State::requestActivateFilter,
        State::filterWait, State::filterLaunchWait, State::postInstallCheck, State::filterReady, State::ready,
        State::done};
    EXPECT_EQ(h.visited(), expected);
    EXPECT_EQ(h.logs.count("State changed "), 15u);
    EXPECT_TRUE(h.logged("State changed filterReady -> ready"));
    EXPECT_TRUE(h.logged("Onboarding done, cleaning up…"));
    EXPECT_EQ(h.controller->installationErrors.get(), 0);
}

TEST(OnboardingFlow, CurrentExtensionPassesSixStatesToDone) {
    MachineHarness h;
    h.toFilterReady();
    ASSERT_TRUE(h.settleUntil(State::ready));
    h.controller->userGo();
    h.settle();
    const std::vector<State> expected{State::waitingForSplashFinish, State::preFlightCheck,
                                      State::checkExtensionVersion,  State::filterReady,
                                      State::ready,                  State::done};
    EXPECT_EQ(h.visited(), expected);
    EXPECT_TRUE(h.logged("Network extension available and up-to-date"));
    EXPECT_TRUE(h.logged("Database is OK"));
    EXPECT_TRUE(h.logged("Database schema is up-to-date"));
    // An extension that is up to date must go straight to filterReady. A count above 0 would mean
    // that a needless install request was sent.
    EXPECT_EQ(h.extension->count("activate"), 0u);
}

TEST(OnboardingFlow, ReachingReadyAsksForNotificationsOnce) {
    MachineHarness h;
    h.toFilterReady();
    ASSERT_TRUE(h.settleUntil(State::ready));
    h.controller->userGo();
    h.settle();
    EXPECT_EQ(h.state(), State::done);
    // Comparing the whole vector checks two things at once: the request is made while the machine
    // is in ready, and going on to done adds no second one.
    EXPECT_EQ(h.authorizationRequests, std::vector<State>{State::ready});
}

// Each event in a state that refuses it logs that state and changes nothing.
TEST(OnboardingEvents, RefusedEventsLogTheirStateAndChangeNothing) {
    // Pointers to member functions let one loop send each event; text is the part of the refusal
    // message that differs between them.
    struct Case {
        void (OnboardingController::*event)();
        const char* text;
    };
    const Case cases[] = {
        {&OnboardingController::splashFinished, "splash screen finished"},
        {&OnboardingController::userInstallApproval, "user install approval request"},
        {&OnboardingController::userRetry, "user install retry request"},
        {&OnboardingController::userReinstall, "user reinstall from scratch request"},
        {&OnboardingController::userFilterActivation, "user filter activation request"},
        {&OnboardingController::userGo, "user go action"},
    };
    // One harness serves the whole table, because a refused event leaves the machine in ready and
    // so the next row starts from the same state.
    MachineHarness h;
    h.toFilterReady();  // passes through, ends in ready
    ASSERT_TRUE(h.settleUntil(State::ready));
    for (const auto& c : cases) {
        if (c.event == &OnboardingController::userGo) continue;  // ready accepts it
        // Without clearing, a line written before this row could satisfy the check below.
        h.logs.clear();
        (h.controller.get()->*c.event)();
        h.settle();
        EXPECT_EQ(h.state(), State::ready);
        EXPECT_TRUE(h.logged(std::string("Controller state ready incompatible with ") + c.text)) << c.text;
    }
    // The event left out of the loop is sent twice here: ready accepts the first and moves to
    // done, and done refuses the second, so the message names done and not ready.
    h.controller->userGo();
    h.settle();
    h.controller->userGo();
    h.settle();
    EXPECT_TRUE(h.logged("Controller state done incompatible with user go action"));
    EXPECT_EQ(h.state(), State::done);
}

TEST(OnboardingEvents, AcceptedEventsMoveToTheirTargets) {
    MachineHarness h;
    h.controller->start();
    h.controller->start();  // twice: one change, one log line
    h.settle();
    EXPECT_EQ(h.logs.count("State changed idle -> waitingForSplashFinish"), 1u);
    h.controller->splashFinished();
    h.settle();
    // The pre-flight check has already carried the machine on to waitUserInstallApproval, so the
    // refusal names that state and not the one that waited for the splash screen.
    h.controller->splashFinished();  // too late now
    h.settle();
    EXPECT_TRUE(h.logged("Controller state waitUserInstallApproval incompatible with splash screen finished"));

    h.controller->userInstallApproval();
    h.settle();
    h.activationStatus(ActivationStatus::activationError, OnboardingError{"OSSystemExtensionErrorDomain", 1, "boom"});
    h.settle();
    EXPECT_EQ(h.state(), State::installationError);
    EXPECT_EQ(h.controller->installationErrors.get(), 1);
    EXPECT_EQ(h.controller->lastInstallationError.get()->description, "boom");
    EXPECT_TRUE(h.logged("Extension install error boom"));

    h.controller->userRetry();
    h.controller->userRetry();  // both pass the guard; the second finds the state set
    h.settle();
    // One request comes from the approval and one from the two retries together, which makes 2. A
    // count of 3 would mean that the second retry sent a request of its own.
    EXPECT_EQ(h.extension->count("activate"), 2u);
    EXPECT_EQ(h.state(), State::installRequestSent);
}

TEST(OnboardingFlow, ThreeUnansweredChecksGiveTwoRestartsThenASilentReinstall) {
    MachineHarness h;
    // Each version check takes one of these answers. The first two lead to a filter restart, a 3 s
    // pause and a new pre-flight check; the third is over the limit of two restarts and leads to
    // the reinstall.
    h.extension->availability = {Availability::cannotConnect, Availability::cannotConnect,
                                 Availability::cannotConnect};
    h.toFilterReady();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(h.state(), State::checkExtensionVersion);
        EXPECT_TRUE(h.logged(fmt::format(
            "Unable to connect to extension despite filter reported running. Restart attempt {}", attempt)));
        EXPECT_TRUE(h.logged("Filter restart done, will proceed in 3 seconds"));
        // The pause lasts 3 s, so at 2.9 s the machine must still be in the version check and no
        // further check may have begun.
        h.advance(2.9);
        EXPECT_EQ(h.state(), State::checkExtensionVersion);
        h.advance(0.1);  // pre-flight again, then the next version check
    }
    EXPECT_EQ(h.state(), State::installRequestSent);
    EXPECT_TRUE(h.logged("Network extension not responding to connection and restart attempts, will try silent reinstall"));
    // The counter also rises on the third unanswered check, which no longer restarts the filter,
    // so it reads 3 although only two restarts were made.
    EXPECT_EQ(h.controller->extensionRestartAttempts(), 3);
    EXPECT_FALSE(h.controller->newInstall());
    EXPECT_EQ(h.extension->count("check"), 3u);
    EXPECT_EQ(h.extension->count("activate"), 1u);
    // Both restarts switch the filter off and on again, and the step to the reinstall only
    // switches it off: 2 + 1 = 3 calls with false against 2 with true.
    EXPECT_EQ(h.extension->count("setFilter(false)"), 3u);
    EXPECT_EQ(h.extension->count("setFilter(true)"), 2u);

    // Silent: after the activation the filter is enabled without asking.
    h.extension->filterEnabled = false;
    h.activationStatus(ActivationStatus::activated, std::nullopt);
    h.advance(1.0);
    // A new install would stop at waitUserFilterActivationRequest here. As newInstall is false,
    // the machine enables the filter itself and reaches the launch wait without a user event.
    EXPECT_EQ(h.state(), State::filterLaunchWait);
    EXPECT_TRUE(h.logged("Filter needs activation"));
}

TEST(OnboardingFlow, ForcedUpgradeDisablesTheFilterAndClearsTheSwitch) {
    MachineHarness h;
    h.defaults.set("ForceExtensionUpgrade", PlistValue(true));
    h.extension->availability = {Availability::oldVersion};
    h.toFilterReady();
    // The stored switch turns the version check into a forced one. Looking at a fixed position
    // also pins the order: exactly one recorded call comes before the check.
    EXPECT_EQ(h.extension->calls.at(1), "check(force)");
    // The switch works once. If it stayed set, the next start would force the upgrade again.
    EXPECT_EQ(h.defaults.boolValue("ForceExtensionUpgrade"), false);
    EXPECT_TRUE(h.logged("Disabled filter prior to upgrade"));
    EXPECT_EQ(h.state(), State::installRequestSent);
}

TEST(OnboardingFlow, SimulatedFailuresCountDownOncePerCheckPoint) {
    MachineHarness h;
    h.defaults.set("SimulateCheckErrors", PlistValue(std::int64_t{1}));
    h.toFilterReady();
    // The version check passes; only the post-install check is simulated, so reach it through a reinstall.
    ASSERT_TRUE(h.settleUntil(State::ready));
    // The counter is still 1 because the way through checkExtensionVersion does not use it up.
    EXPECT_EQ(h.defaults.integerValue("SimulateCheckErrors"), 1);

    MachineHarness n;
    n.defaults.set("SimulateInstallationErrors", PlistValue(std::int64_t{2}));
    n.toInstallApproval();
    n.controller->userInstallApproval();
    n.settle();
    n.activationStatus(ActivationStatus::activated, std::nullopt);
    // The clock does not move here, so the simulated failure has to replace the activated status
    // at once and not after the 1 s pause.
    n.settle();
    EXPECT_EQ(n.state(), State::installationError);
    // One activated status takes one off the counter, from 2 to 1, so a second attempt would be
    // made to fail as well.
    EXPECT_EQ(n.defaults.integerValue("SimulateInstallationErrors"), 1);
    // A simulated installation failure shows the error state without being counted, unlike a real
    // activationError status, which raises this number to 1.
    EXPECT_EQ(n.controller->installationErrors.get(), 0);
}

TEST(OnboardingFlow, FilterThatNeverRunsTimesOutAndTheRetryGetsANewTimeout) {
    MachineHarness h;
    // Enabling the filter still succeeds, but it is never reported as running, so the machine
    // stays in filterWait until the time-out.
    h.extension->filterStartsRunning = false;
    h.toFilterActivation();
    EXPECT_EQ(h.state(), State::filterWait);
    // The time-out is 10 s: 9.5 s must leave the machine waiting, and the next 0.5 s ends in the
    // error.
    h.advance(9.5);
    EXPECT_EQ(h.state(), State::filterWait);
    EXPECT_TRUE(h.logged("Filter not running, waiting…"));
    h.advance(0.5);
    EXPECT_EQ(h.state(), State::filterActivationError);
    EXPECT_EQ(h.controller->installationErrors.get(), 1);
    // The number of loads is noted right after the time-out. If it grew during the next 5 s, the
    // poll would have outlived the state it belongs to.
    const auto polls = h.extension->count("load");
    h.advance(5.0);
    EXPECT_EQ(h.extension->count("load"), polls) << "the poll goes on after filterWait was left";

    h.controller->userFilterActivation();
    h.settle();
    EXPECT_EQ(h.state(), State::filterWait);
    // The new wait counts from the retry. With the 8.5 s here and the 0.5 s below it stands at 9.0
    // s, so the poll finds the running filter before the new 10 s time-out is due.
    h.advance(8.5);
    EXPECT_EQ(h.state(), State::filterWait);
    // The filter starts running without a notification: the next poll finds it.
    h.extension->filterEnabled = true;
    h.advance(0.5);
    EXPECT_TRUE(h.logged("Filter found to be running while polling, requesting a notification update"));
    EXPECT_EQ(h.state(), State::filterLaunchWait);
    // This passes the moment at which the second time-out would have been due. The error count
    // stays at 1 only if leaving filterWait cancelled it.
    h.advance(10.0);
    EXPECT_EQ(h.controller->installationErrors.get(), 1);
}

TEST(OnboardingWelcome, NeedsWelcomeForNewInstallsAndUnseenMajorVersions) {
    struct Case {
        const char* lastRun;
        std::int64_t whatsNewSeen;
        bool expected;
    };
    // The welcome is due when the last run is 0.0.0 or the major version seen is below the running
    // one, 3. So 0 and 2 give true, while 3 and 4 give false; the first row, with 3 already seen,
    // shows that a new install is enough by itself.
    const Case cases[] = {
        {"0.0.0", 3, true},  // new install, whatever was seen
        {"2.4.1", 0, true},  // never seen
        {"2.4.1", 2, true},  // seen for an older major: version 3 runs now
        {"3.0.0", 3, false},
        {"3.1.0", 4, false},
    };
    for (const auto& c : cases) {
        MachineHarness h;
        h.defaults.set("LastRunVersion", PlistValue(c.lastRun));
        h.defaults.set("LastWhatsNewVersion", PlistValue(c.whatsNewSeen));
        EXPECT_EQ(h.controller->needsWelcome(), c.expected) << c.lastRun << " " << c.whatsNewSeen;
    }
    MachineHarness h;
    // The last run is set to a real version, since 0.0.0 would ask for the welcome whatever
    // whatsNewShown() stores.
    h.defaults.set("LastRunVersion", PlistValue("2.0.0"));
    h.controller->whatsNewShown();
    EXPECT_EQ(h.defaults.integerValue("LastWhatsNewVersion"), 3);
    EXPECT_FALSE(h.controller->needsWelcome());
}

// The slower paths to a failure (the filter's activation timing out on a socket
// held by a program that never answers, or the filter never reported running)
// show the program's recorded reason and what to do as the post-install check does.
TEST(OnboardingFlow, EverySetupFailureShowsTheFilterProgramsRecordedReason) {
    const std::string reason = "nobody can reach the filter: another program (pid 42) serves this session at /s.socket";
    const std::string bare = "Unable to connect to extension (error code = 2)";
    const struct {
        const char* name;
        bool activationFails;  // else the filter never reports running
        std::optional<std::string> reason;
    } cases[] = {
        {"activation request fails, reason recorded", true, reason},
        {"activation request fails, no reason", true, std::nullopt},
        {"filter never runs, reason recorded", false, reason},
        {"filter never runs, no reason", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineHarness h;
        h.extension->cannotServe = c.reason;
        if (c.activationFails) {
            h.extension->enableError = OnboardingError{"ContentFilterClient.ClientError", 2, bare};
        } else {
            h.extension->filterStartsRunning = false;
        }
        h.toFilterActivation();
        // A failing activation request reaches the error state within the helper. A filter that
        // never runs needs the full time-out on the clock first.
        if (!c.activationFails) h.advance(OnboardingController::kFilterActivationTimeout);
        ASSERT_EQ(h.state(), State::filterActivationError);
        const auto error = h.controller->lastInstallationError.get();
        // With no recorded reason nothing may be made up: the request's own error stays word for
        // word, and the time-out, which has no error of its own, leaves the last error empty.
        if (!c.reason) {
            if (c.activationFails) {
                ASSERT_TRUE(error);
                EXPECT_EQ(error->description, bare);
            } else {
                EXPECT_FALSE(error);
            }
            continue;
        }
        ASSERT_TRUE(error);
        // rfind from position 0 can match only at the start. The text therefore has to begin with
        // the plain error on both paths, including the time-out, where the recorded reason is what
        // brings an error into being.
        EXPECT_EQ(error->description.rfind(bare, 0), 0u) << error->description;
        EXPECT_NE(error->description.find("The filter program ended: " + reason), std::string::npos) << error->description;
        EXPECT_NE(error->description.find("Quit that program, then try again"), std::string::npos) << error->description;
        EXPECT_EQ(h.controller->installationErrors.get(), 1);
    }
}

// The setup window learns why the filter program ended without serving, in the program's words, and what to do.
TEST(OnboardingFlow, AFilterProgramThatCouldNotServeNamesItsCauseAndWhatToDo) {
    const struct {
        const char* name;
        std::optional<std::string> reason;
        std::string advice;
    } cases[] = {
        {"no runtime folder", "nobody can reach the filter: no runtime folder: XDG_RUNTIME_DIR is not set for this session",
         "Log out and log in again from the login screen"},
        {"another program", "nobody can reach the filter: another program (pid 42) serves this session at /run/user/1000/kestovar/f.socket",
         "Quit that program, then try again"},
        {"no reason left", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineHarness h;
        h.toFilterActivation();
        // Holding the check keeps the machine in postInstallCheck, so that the reason can be
        // recorded before the answer is given.
        h.extension->holdChecks = true;
        h.advance(2.0);
        ASSERT_EQ(h.state(), State::postInstallCheck);
        h.extension->cannotServe = c.reason;
        // In the version check this answer would restart the filter; after an install it is a
        // failure and ends in installationError.
        h.extension->pendingCheck(Availability::cannotConnect);
        h.settle();
        ASSERT_EQ(h.state(), State::installationError);
        const auto error = h.controller->lastInstallationError.get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 2);
        EXPECT_EQ(error->description.rfind("Unable to connect to extension (error code = 2)", 0), 0u) << error->description;
        if (!c.reason) {
            // An exact comparison, so that a missing reason leaves neither an empty heading nor
            // advice behind the plain error.
            EXPECT_EQ(error->description, "Unable to connect to extension (error code = 2)");
            continue;
        }
        EXPECT_NE(error->description.find("The filter program ended: " + *c.reason), std::string::npos) << error->description;
        EXPECT_NE(error->description.find(c.advice), std::string::npos) << error->description;
    }

    // A program that ended right after its start: the activation's error carries the reason, and the advice follows.
    MachineHarness n;
    n.toInstallApproval();
    n.controller->userInstallApproval();
    n.settle();
    const std::string reason = "nobody can reach the filter: another program (pid 42) serves this session at /s.socket";
    n.extension->cannotServe = reason;
    n.activationStatus(ActivationStatus::activationError,
                       OnboardingError{"OSSystemExtensionErrorDomain", 1,
                                       "The extension local.kestovar.Kestovar.FilterExtension ended right after its start: " + reason});
    n.settle();
    ASSERT_EQ(n.state(), State::installationError);
    const auto error = n.controller->lastInstallationError.get();
    ASSERT_TRUE(error);
    // The activation's own text already holds the reason, so the advice has to follow it directly
    // on a new line. Searching for both as one string would fail if anything came between them.
    EXPECT_NE(error->description.find(reason + "\nAnother program holds the filter's socket"), std::string::npos)
        << error->description;
}

TEST(OnboardingThreads, PostInstallCheckResultOffMainChangesNothingUntilTheMainQueueRuns) {
    MachineHarness h;
    h.toFilterActivation();
    h.extension->holdChecks = true;
    h.advance(2.0);
    ASSERT_EQ(h.state(), State::postInstallCheck);
    // The flag has to be true before the result arrives, or its staying unchanged below would
    // prove nothing.
    ASSERT_TRUE(h.controller->newInstall());

    std::set<std::thread::id> changedOn;
    auto watch = h.controller->state.publisher().sink([&](State) { changedOn.insert(std::this_thread::get_id()); });
    // Drops what the sink may have recorded on subscribing, so that only changes caused by the
    // check's result are counted.
    changedOn.clear();
    // The result comes on the connection's queue.
    std::thread connection([&] { h.controller->postInstallCheckCompleted(Availability::installed); });
    // After the join the call has returned, so a flag that is still true means the result was
    // passed on to the main queue, not that the thread had yet to run.
    connection.join();
    EXPECT_TRUE(h.controller->newInstall()) << "written off the main queue";
    EXPECT_TRUE(changedOn.empty());
    ASSERT_TRUE(h.settleUntil(State::ready));
    EXPECT_FALSE(h.controller->newInstall());
    EXPECT_EQ(changedOn, std::set<std::thread::id>{std::this_thread::get_id()});
    // The machine's own check answers late: the state it belonged to is gone.
    h.extension->pendingCheck(Availability::notInstalled);
    h.settle();
    EXPECT_EQ(h.state(), State::ready);
}

}  // namespace
}  // namespace kestovar::onboarding::testing
