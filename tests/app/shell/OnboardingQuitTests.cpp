// The onboarding machine and its window as the application delegate runs them,
// offscreen: a returning user whose filter is off lands on the install page;
// closing the window or quitting from the menu asks first, "Continue install"
// keeps everything running, "Quit" ends the application.
#include <gtest/gtest.h>

#include <QPushButton>
#include <chrono>
#include <thread>

#include "app/onboarding/ui/OnboardingWindow.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/onboarding/MachineOnboarding.h"
#include "tests/app/onboarding/machine/OnboardingTestSupport.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar {
namespace {

using onboarding::OnboardingState;
using ui::test::processAll;

// Runs the main queue and Qt until `done` holds; the store step runs on a worker thread.
bool settleUntil(const std::function<bool()>& done) {
    // The limit is 500 rounds of 10 ms, about five seconds plus the time spent processing, so a
    // step that never finishes fails the test instead of hanging it. The sleep gives the worker
    // thread time to post its result.
    for (int round = 0; round < 500 && !done(); ++round) {
        processAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more, so that a condition met in the last round still counts.
    return done();
}

// Runs the real delegate and onboarding machine over a scripted extension and store. `terminated`
// collects the ways the program can be told to end: the machine adds -1, the delegate its exit
// status, so a test can tell which of them asked.
class OnboardingQuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults.set("LastRunVersion", PlistValue(std::string("1.0.0")));
        defaults.set("LastWhatsNewVersion", PlistValue(std::int64_t{9999}));

        AppDelegate::Services services;
        services.verifyLocation = [] { return true; };
        services.stallLaunch = [] {};
        services.initializeProcessInformation = [] { return 0; };
        services.makeOnboarding = [this](StartupAction action) {
            MachineOnboarding::Environment environment;
            environment.machine.extension = extension;
            environment.machine.store = store;
            // A plain pointer into the fixture: the defaults must outlive the machine, which holds
            // because TearDown lets go of the flow before the members are destroyed.
            environment.machine.defaults = &defaults;
            environment.machine.terminate = [this] { terminated.push_back(-1); };
            environment.window = onboarding::onboardingWidgetEnvironment(
                {}, std::make_shared<QuitPathGuard>([this] { delegate->requestQuit(); }));
            // The fixture keeps its own reference beside the one returned to the delegate, so the
            // machine and its window can still be examined after the delegate has dropped its
            // share.
            flow = MachineOnboarding::make(action, std::move(environment));
            return flow;
        };
        // The completion is never called, so the main start stops at this first check; the counter
        // shows that it was reached.
        services.checkAvailability = [this](ContentFilterClient::AvailabilityCompletion) { ++availabilityChecks; };
        services.shutdownController = [] {};
        services.terminate = [this](int status) { terminated.push_back(status); };
        services.fatalStop = [](const std::string& message) { FAIL() << message; };
        services.mainQueue = DispatchQueue::main();
        delegate = AppDelegate::make(std::move(services));
    }
    void TearDown() override {
        // The delegate goes first as it may still hold the flow; the events left over are then
        // processed while the fixture's other members still exist.
        delegate.reset();
        flow.reset();
        processAll();
    }

    onboarding::OnboardingWindow* window() const { return onboarding::onboardingWindowOf(flow->windowModel()); }

    shell_test::Sandbox sandbox;
    shell_test::ScopedScriptedAlerts alerts;
    ui::test::UiClock time;
    UserDefaults defaults{"local.kestovar.ShellOnboardingTests"};
    std::shared_ptr<onboarding::testing::ScriptedExtension> extension =
        std::make_shared<onboarding::testing::ScriptedExtension>();
    std::shared_ptr<onboarding::testing::ScriptedStore> store = std::make_shared<onboarding::testing::ScriptedStore>();
    std::shared_ptr<MachineOnboarding> flow;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<int> terminated;
    int availabilityChecks = 0;
};

TEST_F(OnboardingQuitTest, QuittingOnTheInstallPageAsksAndContinueInstallKeepsRunning) {
    delegate->applicationDidFinishLaunching(StartupAction::none);
    processAll();
    time.advance(0.5);
    ASSERT_EQ(flow->machine()->state.get(), OnboardingState::waitUserInstallApproval);
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->topPage()->objectName(), "InstallExtension");

    // The answer is an index into the buttons {"Quit", "Continue install"} and must be in place
    // before the close, because the question comes up while the close is being handled.
    alerts->answer(1);  // "Continue install"
    window()->close();  // the window's close button
    processAll();
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].messageText, "Install not complete");
    EXPECT_EQ(alerts->shown()[0].buttons, (std::vector<std::string>{"Quit", "Continue install"}));
    EXPECT_TRUE(terminated.empty());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(flow->machine()->state.get(), OnboardingState::waitUserInstallApproval);

    alerts->answer(0);  // "Quit" from the menu this time
    delegate->requestQuit();
    processAll();
    // The count has grown from one to two: the earlier "Continue install" is not remembered, and a
    // later quit asks again.
    EXPECT_EQ(alerts->shown().size(), 2u);
    // Exactly one end, with status 0, so it came through the delegate; the machine's own route
    // would have added -1.
    EXPECT_EQ(terminated, std::vector<int>{0});
    EXPECT_EQ(availabilityChecks, 0);
}

TEST_F(OnboardingQuitTest, AnEnabledCurrentFilterGoesStraightToTheMainStartWithoutAWindow) {
    // Set before the launch, so the machine already finds the filter on when it makes its checks.
    extension->filterEnabled = true;
    delegate->applicationDidFinishLaunching(StartupAction::none);
    processAll();
    // Through the checks and the store step to done, then the main start's first check.
    ASSERT_TRUE(settleUntil([&] { return availabilityChecks > 0; }))
        << onboarding::onboardingStateName(flow ? flow->machine()->state.get() : OnboardingState::idle);
    // The wait ends at the first count above zero, so this also rules out a second check made in
    // the same round.
    EXPECT_EQ(availabilityChecks, 1);
    // One owner left means the fixture's own reference; a delegate still holding the flow would
    // make it two.
    EXPECT_EQ(flow.use_count(), 1) << "the delegate let go of the onboarding at the main start";
    EXPECT_EQ(onboarding::onboardingWindowOf(flow->windowModel()), nullptr);
    EXPECT_TRUE(alerts->shown().empty());
}

}  // namespace
}  // namespace kestovar
