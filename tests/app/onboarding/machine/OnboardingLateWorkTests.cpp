// Delays, timers and completions that come after the machine moved on, the
// final states, and the dead ends that offer Retry or Quit.
#include <gtest/gtest.h>

#include "tests/app/onboarding/machine/OnboardingTestSupport.h"

namespace kestovar::onboarding::testing {
namespace {

// Work that was started in one state is left pending, the machine is moved on, and the clock or an
// old callback then delivers it; the state, the visited list and the call counts must not react.
// The other cases stop the machine: in done or quit, or in a dead end that names its state and
// reason and offers retry and quit. Table rows drive a fresh harness to such a point and share the
// checks that follow. For uninstall and reset the harness takes a StartupAction, and alert answers
// (0 confirms, 1 cancels) are scripted before the step that shows the alert.
const OnboardingError kForeignError{"NSPOSIXErrorDomain", 13, "Permission denied"};

// A state's delay fires into the state it was made for, or not at all.
TEST(OnboardingLateWork, DelaysOfALeftStateDoNothing) {
    struct Case {
        const char* name;
        // Has to start the delay and leave its state without letting the clock reach the end, so
        // that the delay is still pending when the shared checks begin.
        std::function<void(MachineHarness&)> leaveDuringDelay;
        State left;  // where the machine is when the delay ends
    };
    const Case cases[] = {
        {"the 1 s pause after activated, overtaken by a failure status of the same request",
         [](MachineHarness& h) {
             h.toInstallApproval();
             h.controller->userInstallApproval();
             h.settle();
             h.activationStatus(ActivationStatus::activated, std::nullopt);
             // Follows with no clock movement in between, so the 1 s pause begun by activated has
             // not ended when the failure arrives.
             h.activationStatus(ActivationStatus::activationFailure, std::nullopt);
         },
         State::installationFailure},
        {"the 2000 ms launch wait, left for an activation error",
         [](MachineHarness& h) {
             h.toFilterActivation();
             // A failed ASSERT returns only from this lambda. The state assertion after the call
             // is what ends the whole test.
             ASSERT_EQ(h.state(), State::filterLaunchWait);
             h.controller->setState(State::filterActivationError);
         },
         State::filterActivationError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineHarness h;
        c.leaveDuringDelay(h);
        h.settle();
        ASSERT_EQ(h.state(), c.left);
        const auto checks = h.extension->count("check");
        // Long enough for both rows: the 1 s pause and the 2 s launch wait would each have ended
        // well before 5 s.
        h.advance(5.0);
        EXPECT_EQ(h.state(), c.left);
        EXPECT_EQ(h.visited().back(), c.left);
        EXPECT_EQ(h.extension->count("check"), checks) << "a post-install check ran from a left state";
    }
}

TEST(OnboardingLateWork, LateTimersAfterDoneDoNothing) {
    MachineHarness h;
    h.extension->availability = {Availability::cannotConnect};
    h.toFilterReady();
    // A restart is pending its 3 s pause; the extension answers meanwhile through
    // another path and the user finishes before the pause is over.
    ASSERT_TRUE(h.logged("Filter restart done, will proceed in 3 seconds"));
    // Setting the state directly takes the place of the other path and leaves the restart's 3 s
    // pause pending.
    h.controller->setState(State::ready);
    h.settle();
    h.controller->userGo();
    h.settle();
    ASSERT_EQ(h.state(), State::done);
    h.advance(3.0);
    // The 3 s above end the restart pause; these 30 s also go well past the 10 s filter time-out.
    h.advance(30.0);
    EXPECT_EQ(h.state(), State::done);
    EXPECT_EQ(h.visited().back(), State::done);
    // The one call comes from the pre-flight check at the start. The end of the pause would
    // normally run that check again and make it 2.
    EXPECT_EQ(h.extension->count("load(publish)"), 1u) << "the pre-flight check ran again after done";
}

TEST(OnboardingLateWork, DoneAndQuitAreFinal) {
    for (auto final : {State::done, State::quit}) {
        MachineHarness h;
        h.controller->setState(final);
        h.settle();
        // One target is a working state and the other is ready, which elsewhere leads on to done;
        // neither may be entered. The visited list shows that refused changes are not recorded
        // either.
        h.controller->setState(State::postInstallCheck);
        h.controller->setState(State::ready);
        h.settle();
        EXPECT_EQ(h.state(), final);
        EXPECT_EQ(h.visited(), std::vector<State>{final});
    }
}

TEST(OnboardingLateWork, StatusesOfAReplacedRequestAreDropped) {
    MachineHarness h;
    h.toInstallApproval();
    h.controller->userInstallApproval();
    h.settle();
    // Copied before the retry, so that the first request can still be answered while the second
    // one is out.
    auto first = h.extension->activation;
    first(ActivationStatus::activationError, OnboardingError{"OSSystemExtensionErrorDomain", 1, "failed"});
    h.settle();
    h.controller->userRetry();
    h.settle();
    EXPECT_EQ(h.state(), State::installRequestSent);
    first(ActivationStatus::activated, std::nullopt);  // the old request, late
    // An accepted activated status would move the machine on after 1 s, so 2 s are enough to show
    // that it was dropped.
    h.advance(2.0);
    EXPECT_EQ(h.state(), State::installRequestSent);
    // The state named here is one in which activated is normally accepted. The state alone
    // therefore cannot tell a late status from a current one; the machine has to know which
    // request it belongs to.
    EXPECT_TRUE(h.logged("Dropping extension status activated in state installRequestSent"));
}

TEST(OnboardingLateWork, TimeoutOfAnActivationErrorDoesNotFireIntoTheRetry) {
    MachineHarness h;
    h.extension->filterStartsRunning = false;
    h.toFilterActivation();
    ASSERT_EQ(h.state(), State::filterWait);
    h.defaults.set("SimulateActivationErrors", PlistValue(std::int64_t{1}));
    // The first wait began at 0 s and would time out at 10 s. The error and the retry come at 4 s,
    // so the new wait lasts until 14 s, and the 6 s below land exactly on the old limit. The count
    // of 1 is the simulated error; an old time-out firing there would add another.
    h.advance(4.0);
    h.extension->changes.send(ExtensionPointStatus::running);  // simulated error
    h.settle();
    EXPECT_EQ(h.state(), State::filterActivationError);
    h.controller->userFilterActivation();
    h.settle();
    EXPECT_EQ(h.state(), State::filterWait);
    h.advance(6.0);  // the first time-out's moment
    EXPECT_EQ(h.state(), State::filterWait);
    EXPECT_EQ(h.controller->installationErrors.get(), 1);
}

// Where the machine would wait for nothing, it publishes a dead end with Retry and Quit.
TEST(OnboardingDeadEnds, EachDeadEndOffersRetryAndQuit) {
    struct Case {
        const char* name;
        std::function<void(MachineHarness&)> reach;
        State state;
        DeadEndReason reason;
    };
    const Case cases[] = {
        {"re-enable fails outside the filter's errors",
         [](MachineHarness& h) {
             h.extension->availability = {Availability::cannotConnect};
             h.extension->enableError = kForeignError;
             h.toFilterReady();
         },
         State::checkExtensionVersion, DeadEndReason::filterRestartFailed},
        {"removal needs a reboot",
         [](MachineHarness& h) {
             h.toInstallApproval();
             h.controller->userInstallApproval();
             h.settle();
             h.activationStatus(ActivationStatus::activationFailure, std::nullopt);
             h.settle();
             h.controller->userReinstall();
             h.settle();
             h.deactivationStatus(ActivationStatus::deactivationNeedsReboot, std::nullopt);
             h.settle();
         },
         State::removeExtension, DeadEndReason::removalIncomplete},
        {"filter status cannot be read",
         [](MachineHarness& h) {
             h.toInstallApproval();
             h.controller->userInstallApproval();
             h.settle();
             // Set only after the install request, so that the loads made on the way here still
             // succeed and the failure falls in checkFilterActivation.
             h.extension->loadError = OnboardingError{"NEFilterErrorDomain", 6, "Configuration internal error"};
             h.activationStatus(ActivationStatus::activated, std::nullopt);
             h.advance(1.0);
         },
         State::checkFilterActivation, DeadEndReason::filterStatusUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineHarness h;
        c.reach(h);
        ASSERT_EQ(h.state(), c.state);
        const auto stop = h.controller->deadEnd.get();
        // The dead end is optional, so this has to stop the test before stop is dereferenced
        // below.
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->state, c.state);
        EXPECT_EQ(stop->reason, c.reason);
        EXPECT_EQ(stop->actions, (std::vector<DeadEndAction>{DeadEndAction::retry, DeadEndAction::quit}));

        // Retry starts the checks again (and clears the dead end).
        h.extension->enableError.reset();
        h.extension->loadError.reset();
        h.extension->filterEnabled = true;
        h.controller->userRetryFromDeadEnd();
        ASSERT_TRUE(h.settleUntil(State::ready));
        EXPECT_FALSE(h.controller->deadEnd.get());
    }
}

TEST(OnboardingDeadEnds, QuitEndsTheApplicationAndIsRefusedWithoutADeadEnd) {
    MachineHarness h;
    // Nothing has gone wrong yet, and without a dead end a quit request is refused: it is logged
    // and the application goes on running.
    h.controller->userQuit();
    h.settle();
    EXPECT_TRUE(h.logged("Controller state idle incompatible with quit request"));
    EXPECT_EQ(h.terminated, 0);

    h.extension->availability = {Availability::cannotConnect};
    h.extension->enableError = kForeignError;
    h.toFilterReady();
    ASSERT_TRUE(h.controller->deadEnd.get());
    h.controller->userQuit();
    h.settle();
    EXPECT_EQ(h.state(), State::quit);
    EXPECT_EQ(h.terminated, 1);
    EXPECT_TRUE(h.logged("App exit"));
}

TEST(OnboardingCancel, UninstallCancelGoesOnWithANormalStart) {
    MachineHarness h(StartupAction::uninstallExtension);
    // The alert comes up while the start is being settled, so its answer has to be scripted before
    // that.
    h.alerts->answer(1);  // Cancel
    h.controller->start();
    h.settle();
    // Cancelling gives up the uninstall but not the launch: the machine goes on to the first state
    // of an ordinary start and sends no deactivation.
    EXPECT_EQ(h.state(), State::waitingForSplashFinish);
    EXPECT_EQ(h.extension->count("deactivate"), 0u);
    ASSERT_EQ(h.alerts->shown().size(), 1u);
    EXPECT_EQ(h.alerts->shown()[0].messageText, "Uninstall the Kestovar filter service?");
}

TEST(OnboardingCancel, UninstallConfirmedQuitsAfterDeactivation) {
    MachineHarness h(StartupAction::uninstallExtension);
    // No answer is scripted here; the alert then counts as confirmed, and the deactivation goes
    // out.
    h.controller->start();
    h.settle();
    ASSERT_EQ(h.extension->count("deactivate"), 1u);
    h.deactivationStatus(ActivationStatus::deactivated, std::nullopt);
    h.settle();
    EXPECT_EQ(h.state(), State::quit);
    EXPECT_EQ(h.terminated, 1);
    EXPECT_EQ(h.alerts->shown().back().messageText, "Filter service uninstall done");
    h.deactivationStatus(ActivationStatus::deactivated, std::nullopt);  // repeated: nothing more
    h.settle();
    // The repeated status reaches a machine that is already in quit, so the application must not
    // be ended a second time.
    EXPECT_EQ(h.terminated, 1);
}

// Every end of an uninstall leaves the application a way out: quit after the
// done or the error alert, or a dead end when the removal needs a reboot.
TEST(OnboardingCancel, EveryUninstallOutcomeEndsInQuitOrADeadEnd) {
    struct Case {
        ActivationStatus status;
        std::optional<OnboardingError> error;
        const char* alert;  // the last alert shown
        bool quits;
    };
    // In the reboot row the last alert is still the question asked at the start. That outcome
    // shows no alert of its own and publishes a dead end instead.
    const Case cases[] = {
        {ActivationStatus::deactivated, std::nullopt, "Filter service uninstall done", true},
        {ActivationStatus::deactivationError, kForeignError, "Error uninstalling the filter service", true},
        {ActivationStatus::deactivationNeedsReboot, std::nullopt, "Uninstall the Kestovar filter service?", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(activationStatusText(c.status));
        MachineHarness h(StartupAction::uninstallExtension);
        h.controller->start();
        h.settle();
        h.deactivationStatus(c.status, c.error);
        EXPECT_EQ(h.alerts->shown().back().messageText, c.alert);
        EXPECT_TRUE(h.logged(fmt::format("Extension uninstall status {}", activationStatusText(c.status))));
        // The reboot row has to be ended by the user, while the others quit by themselves. After
        // this block all rows meet in the same two checks.
        if (!c.quits) {
            EXPECT_EQ(h.state(), State::uninstallExtension);
            ASSERT_TRUE(h.controller->deadEnd.get());
            EXPECT_EQ(h.controller->deadEnd.get()->reason, DeadEndReason::removalIncomplete);
            h.controller->userQuit();
            h.settle();
        }
        EXPECT_EQ(h.state(), State::quit);
        EXPECT_EQ(h.terminated, 1);
    }
}

// Cancel leaves everything as it is and the machine in the reset step, with
// the dead end's answers; a store that cannot be moved aside is not reset at
// all. Retry asks again.
TEST(OnboardingCancel, ResetStaysInItsStepUntilItIsDone) {
    struct Case {
        const char* name;
        int answer;
        bool moveFails;
        DeadEndReason reason;
        // Counts attempts, not successes: cancelling never touches the store and gives 0, while a
        // move that fails still gives 1.
        int movedAside;
    };
    const Case cases[] = {
        {"cancelled", 1, false, DeadEndReason::resetCancelled, 0},
        {"store cannot be moved", 0, true, DeadEndReason::resetFailed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineHarness h(StartupAction::resetDatabase);
        h.scriptedStore->moveFails = c.moveFails;
        h.alerts->answer(c.answer);
        h.toFilterReady();
        // The dead end may take more than one settling to appear, so the run loop is turned until
        // it is there, with a limit of 10.0.
        ASSERT_TRUE(RunLoop::runUntil(
            [&] {
                h.settle();
                return h.controller->deadEnd.get().has_value();
            },
            10.0));
        EXPECT_EQ(h.state(), State::resetDatabase);
        EXPECT_EQ(h.controller->deadEnd.get()->reason, c.reason);
        EXPECT_EQ(h.scriptedStore->movedAside, c.movedAside);
        // The defaults are reset only after the store has been moved aside. Otherwise a failed
        // reset would lose the settings and keep the old data.
        EXPECT_EQ(h.defaultsReset, 0);
        // Neither the database check nor the notification request, which belongs to ready, may
        // happen while the reset is unfinished.
        EXPECT_FALSE(h.logged("Checking for DB corruption"));
        EXPECT_TRUE(h.authorizationRequests.empty());

        h.scriptedStore->moveFails = false;
        h.alerts->answer(0);  // Delete
        h.controller->userRetryFromDeadEnd();
        ASSERT_TRUE(h.settleUntil(State::ready));
        // One alert from the first attempt and one from the retry: an earlier answer is not
        // reused.
        EXPECT_EQ(h.alerts->shown().size(), 2u);
        // The retry adds one attempt to the row's count: 0 + 1 = 1 after cancelling and 1 + 1 = 2
        // after the failed move.
        EXPECT_EQ(h.scriptedStore->movedAside, c.movedAside + 1);
        EXPECT_EQ(h.defaultsReset, 1);
    }
}

}  // namespace
}  // namespace kestovar::onboarding::testing
