// The launch sequence, the main start (availability checks, endpoint, ping) and
// the quit guard, on a ManualClock with scripted alerts and a stand-in
// extension client that answers on its own queue.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "app/shell/AppDelegate.h"
#include "platform/log/Log.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace kestovar {
namespace {

using A = ContentFilterClient::Availability;
using shell_test::ScopedScriptedAlerts;
using shell_test::VirtualTime;

// Makes an endpoint out of one half of a fresh socket pair. The other half is closed at once, so
// the endpoint can be handed around and compared with "none", but nobody is there to talk to
// through it.
std::shared_ptr<LLXPCListenerEndpoint> someEndpoint() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    return std::make_shared<LLXPCListenerEndpoint>(XPCObject::endpoint(FileDescriptor(pair[0])));
}

// Onboarding that moves when the test tells it to: begin() just records the call, and the stage
// stays at working until publish() sends another. The flags are plain fields read on each call, so
// a test can change visible or cleared after the launch and the delegate sees the new value the
// next time it asks.
class FakeOnboarding final : public OnboardingFlow {
public:
    AnyPublisher<OnboardingStage> stage() const override { return stage_; }
    OnboardingStage currentStage() const override { return stage_.value(); }
    void begin() override { begun = true; }
    bool onboardingShown() const override { return shown; }
    bool windowVisible() const override { return visible; }
    bool clearedToQuit() const override { return cleared; }
    void bringWindowForward() override { ++broughtForward; }
    void publish(OnboardingStage stage) { stage_.send(stage); }

    bool begun = false;
    bool shown = false;
    bool visible = false;
    bool cleared = false;
    int broughtForward = 0;

private:
    CurrentValueSubject<OnboardingStage> stage_{OnboardingStage::working};
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted replies run on real threads while time is virtual. Joining those threads
        // before a drain means that what they posted is already queued when the drain looks for
        // work; otherwise a test could check its results before the reply had arrived.
        time.beforeDrain = [this] { joinAnswers(); };
        services.verifyLocation = [this] {
            trace.push_back("verifyLocation");
            return locationAllowed;
        };
        services.stallLaunch = [this] { trace.push_back("stallLaunch"); };
        services.initializeProcessInformation = [this] {
            trace.push_back("initializeProcessInformation");
            return processInformationResult;
        };
        services.makeOnboarding = [this](StartupAction action) {
            trace.push_back(std::string("makeOnboarding ") + startupActionName(action));
            return onboarding;
        };
        services.checkAvailability = [this](ContentFilterClient::AvailabilityCompletion completion) {
            ++checks;
            // Scripted answers are used up from the front, and an empty script means installed. A
            // test that cares about something later in the start can therefore leave answers alone
            // and get past the availability step with one check.
            const A answer = answers.empty() ? A::installed : answers.front();
            if (!answers.empty()) answers.pop_front();
            // The client answers on a thread of its own.
            answerElsewhere([completion, answer] { completion(answer); });
        };
        services.requestEndpoint = [this](std::function<void(const AppDelegate::EndpointResult&)> reply) {
            trace.push_back("requestEndpoint");
            // endpointAnswer is read when the answer thread runs, not when the request is made, so
            // a test sets it before the launch and leaves it alone until the threads are joined.
            answerElsewhere([this, reply] { reply(endpointAnswer); });
        };
        services.connectModelSync = [this](const LLXPCListenerEndpoint&) {
            trace.push_back("connectModelSync");
            // Taken inside the callback, because the current queue can be asked about only while
            // the call is running. The same goes for startedOnMain and terminatedOnMain.
            connectedOnMain = DispatchQueue::main()->isCurrent();
        };
        services.startController = [this](bool shown) {
            trace.push_back(std::string("startController ") + (shown ? "true" : "false"));
            startedOnMain = DispatchQueue::main()->isCurrent();
        };
        services.shutdownController = [this] { trace.push_back("shutdownController"); };
        services.showPopover = [this] { trace.push_back("showPopover"); };
        services.screenReaderRunning = [this] { return screenReader; };
        services.trayAvailable = [this] { return tray; };
        services.terminate = [this](int status) {
            // Recording instead of exiting lets the delegate run on after it asked to end. A
            // second request then shows up as a second entry, for example {0, 0} where a test
            // expects {0}.
            terminated.push_back(status);
            terminatedOnMain = DispatchQueue::main()->isCurrent();
        };
        services.fatalStop = [this](const std::string& message) {
            trace.push_back("fatalStop " + message);
            // The number of alerts at this very moment proves the order. A count taken after the
            // launch would be 1 whether the alert came before or after the stop.
            alertsBeforeFatalStop = alerts->shown().size();
        };
        services.mainQueue = DispatchQueue::main();
    }

    // Builds a new delegate from the services as they are now, so a test replaces a service before
    // calling this. Repeated calls put a new delegate in place of the previous one, which is how
    // the table tests run several launches in one fixture; they reset the recorded results
    // themselves.
    std::shared_ptr<AppDelegate> launch(StartupAction action = StartupAction::none) {
        delegate = AppDelegate::make(services);
        delegate->applicationDidFinishLaunching(action);
        time.drain();
        return delegate;
    }
    // Launches and lets onboarding finish.
    void launchToDone() {
        // Publishing done is what sets off the main start. With the default answers the drain
        // carries it through the check, the endpoint request and the model connection to the
        // controller. With a failing first answer it stops at the first wait, and the test has to
        // advance the time from there.
        launch();
        onboarding->publish(OnboardingStage::done);
        time.drain();
    }
    size_t count(const std::string& entry) const { return std::count(trace.begin(), trace.end(), entry); }

    // Starts a thread of its own for each reply and keeps it, so that joinAnswers() can wait for
    // it.
    void answerElsewhere(std::function<void()> answer) { answers_.emplace_back(std::move(answer)); }
    void joinAnswers() {
        while (!answers_.empty()) {
            // The join comes before the pop because destroying a std::thread that is still
            // joinable ends the whole process.
            answers_.front().join();
            answers_.pop_front();
        }
    }
    // A test may end with a reply still under way. The reply threads use the fixture's fields, so
    // they must be finished before those fields are destroyed.
    void TearDown() override { joinAnswers(); }

    std::deque<std::thread> answers_;
    VirtualTime time;
    ScopedScriptedAlerts alerts;
    LogCapture log;
    AppDelegate::Services services;
    std::shared_ptr<FakeOnboarding> onboarding = std::make_shared<FakeOnboarding>();
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::string> trace;
    // The exit status of each request to end, in order. Empty means that the application is still
    // running.
    std::vector<int> terminated;
    bool locationAllowed = true;
    bool screenReader = false;
    bool tray = true;
    int processInformationResult = 0;
    std::deque<A> answers;
    int checks = 0;
    AppDelegate::EndpointResult endpointAnswer = someEndpoint();
    bool connectedOnMain = false;
    bool startedOnMain = false;
    bool terminatedOnMain = false;
    // Stays 0 unless fatalStop is called.
    size_t alertsBeforeFatalStop = 0;
};

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrderAndStartsOnboardingWithTheAction) {
    launch(StartupAction::resetDatabase);
    // Comparing the whole trace also shows what is absent: the endpoint request and the controller
    // start do not happen until onboarding publishes done.
    EXPECT_EQ(trace, (std::vector<std::string>{"verifyLocation", "stallLaunch", "initializeProcessInformation",
                                               "makeOnboarding resetDatabase"}));
    EXPECT_TRUE(onboarding->begun);
    EXPECT_TRUE(delegate->onboardingActive());
}

TEST_F(AppDelegateTest, ARefusedLocationEndsTheProgramBeforeAnythingElse) {
    locationAllowed = false;
    launch();
    // A single entry means that the launch returned after the refusal, although the recorded
    // terminate did not end the process.
    EXPECT_EQ(trace, std::vector<std::string>{"verifyLocation"});
    EXPECT_EQ(terminated, std::vector<int>{1});
}

TEST_F(AppDelegateTest, AProcessInformationFailureIsShownBeforeTheProgramEnds) {
    processInformationResult = -1;
    launch();
    ASSERT_EQ(trace.back(), "fatalStop Unable to initialize PidUtils support");
    EXPECT_EQ(alertsBeforeFatalStop, 1u);
    EXPECT_EQ(alerts->shown().front().style, ui::AlertStyle::critical);
    EXPECT_EQ(alerts->shown().front().buttons, std::vector<std::string>{"Quit"});
    // fatalStop returns here, so this shows that the launch itself stops after the failure and
    // does not rely on the process being gone.
    EXPECT_EQ(count("makeOnboarding none"), 0u);
}

TEST_F(AppDelegateTest, OnboardingStagesThatNeedTheUserBringTheWindowForwardWhenItShows) {
    launch();
    onboarding->publish(OnboardingStage::awaitingUser);
    time.drain();
    EXPECT_EQ(onboarding->broughtForward, 0);  // no window: nothing, no failure
    onboarding->visible = true;
    onboarding->publish(OnboardingStage::ready);
    onboarding->publish(OnboardingStage::working);
    time.drain();
    // The one call belongs to ready. The working stage that follows needs nothing from the user
    // and adds none, though the window is visible for both.
    EXPECT_EQ(onboarding->broughtForward, 1);
}

TEST_F(AppDelegateTest, AnExtensionAvailableAtOnceNeedsOneCheckAndNoWait) {
    // The shown flag comes back out as the argument of startController, checked below as
    // "startController true".
    onboarding->shown = true;
    launchToDone();
    EXPECT_EQ(checks, 1);
    // The logged check number counts from zero, so one check is logged as Check 0 and the fifth as
    // Check 4.
    EXPECT_TRUE(log.contains("AppDelegate", "Ensuring filter service availability… (Check 0)"));
    EXPECT_TRUE(log.contains("Filter service available"));
    EXPECT_EQ(count("connectModelSync"), 1u);
    EXPECT_EQ(trace.back(), "startController true");
    EXPECT_FALSE(delegate->onboardingActive());
    EXPECT_TRUE(alerts->shown().empty());
}

TEST_F(AppDelegateTest, RepliesFromTheClientsQueueAreHandledOnMain) {
    launchToDone();
    EXPECT_TRUE(connectedOnMain);
    EXPECT_TRUE(startedOnMain);
}

TEST_F(AppDelegateTest, FourFailuresThenSuccessStartsAfterFourWaitsOfTwoSeconds) {
    // Each kind of failure appears once, which shows that all four lead to another try instead of
    // ending the start.
    answers = {A::cannotConnect, A::error, A::notInstalled, A::oldVersion, A::installed};
    launchToDone();
    // launchToDone() has already made the first check, so checks equals wait at the top of each
    // round. In round 1 it is 1, still 1 after 1.9 s, and 2 once the remaining 0.1 s has passed.
    // After round 4 it is 5, 8 s of virtual time after the first check.
    for (int wait = 1; wait <= 4; ++wait) {
        EXPECT_EQ(checks, wait);
        time.advance(1.9);
        EXPECT_EQ(checks, wait) << "the next check waits 2 s";
        time.advance(0.1);
    }
    EXPECT_EQ(checks, 5);
    EXPECT_EQ(trace.back(), "startController false");
    EXPECT_TRUE(alerts->shown().empty());
}

TEST_F(AppDelegateTest, FiveOutdatedAnswersEndInTheOldVersionAlert) {
    answers = {A::oldVersion, A::oldVersion, A::oldVersion, A::oldVersion, A::oldVersion};
    launchToDone();
    // Five checks have four waits between them. The alert must be missing before each advance,
    // since it belongs to the fifth answer alone.
    for (int wait = 0; wait < 4; ++wait) {
        EXPECT_TRUE(alerts->shown().empty());
        time.advance(2.0);
    }
    EXPECT_EQ(checks, 5);
    for (int check = 0; check < 5; ++check)
        EXPECT_TRUE(log.contains("Ensuring filter service availability… (Check " + std::to_string(check) + ")"));
    EXPECT_EQ(log.count("Filter service is outdated"), 5u);
    ASSERT_EQ(alerts->shown().size(), 1u);
    const auto alert = alerts->shown().front();
    EXPECT_EQ(alert.style, ui::AlertStyle::critical);
    EXPECT_EQ(alert.messageText, ContentFilterClient::errorDescription(ContentFilterClient::ClientError::oldVersion));
    EXPECT_NE(alert.informativeText.find("Try restarting Kestovar. If the error persists, contact support."),
              std::string::npos);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"Quit"});
    EXPECT_TRUE(log.contains("Startup error: "));
    EXPECT_EQ(terminated, std::vector<int>{1});
    EXPECT_TRUE(terminatedOnMain) << "the availability answers come on the client's queue";
    EXPECT_EQ(count("requestEndpoint"), 0u);
    // Well past another 2 s wait, the count is unchanged: giving up leaves no further check
    // scheduled.
    time.advance(10);
    EXPECT_EQ(checks, 5);
}

TEST_F(AppDelegateTest, TheLastCheckDecidesTheError) {
    // Four outdated answers are followed by a failed connection. An error taken from the first or
    // the most frequent answer would be oldVersion, so the expected cannotConnect can come only
    // from the last one.
    answers = {A::oldVersion, A::oldVersion, A::oldVersion, A::oldVersion, A::cannotConnect};
    launchToDone();
    for (int wait = 0; wait < 4; ++wait) time.advance(2.0);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown().front().messageText,
              ContentFilterClient::errorDescription(ContentFilterClient::ClientError::cannotConnect));
}

// When the checks end in cannotConnect, the delegate asks whyFilterUnreachable once and adds the
// cause, if there is one, to both the alert and the log. The usual advice to restart stays in the
// alert in every case, and the title still follows the error.
TEST_F(AppDelegateTest, AFilterThatCannotBeReachedIsExplainedByWhatLiesAtItsSocket) {
    struct Case {
        A answer;
        std::optional<std::string> cause;
        // Whether the cause is expected in the alert and in the log.
        bool said;
    };
    const std::string otherUser = "The filter on this computer serves another user";
    const std::vector<Case> cases = {
        {A::cannotConnect, otherUser, true},
        {A::cannotConnect, std::nullopt, false},
        // Only a failed connection is explained by the sockets.
        {A::oldVersion, otherUser, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(availabilityText(c.answer));
        alerts->clear();
        log.clear();
        terminated.clear();
        onboarding = std::make_shared<FakeOnboarding>();
        // Five equal answers use up all the checks. With fewer, the empty script would answer
        // installed and the start would succeed.
        answers = {c.answer, c.answer, c.answer, c.answer, c.answer};
        int asked = 0;
        // Replaced before launchToDone(), because the delegate is built from the services there.
        services.whyFilterUnreachable = [&] {
            ++asked;
            return c.cause;
        };
        launchToDone();
        for (int wait = 0; wait < 4; ++wait) time.advance(2.0);
        ASSERT_EQ(alerts->shown().size(), 1u);
        const auto alert = alerts->shown().front();
        EXPECT_EQ(alert.messageText, ContentFilterClient::errorDescription(
                                         c.answer == A::cannotConnect ? ContentFilterClient::ClientError::cannotConnect
                                                                      : ContentFilterClient::ClientError::oldVersion));
        EXPECT_EQ(alert.informativeText.find(otherUser) != std::string::npos, c.said) << alert.informativeText;
        EXPECT_NE(alert.informativeText.find("Try restarting Kestovar."), std::string::npos);
        EXPECT_EQ(log.contains("Startup error: Unable to connect to extension (error code = 2): " + otherUser), c.said);
        // Asked once, although the connection failed five times: the cause is looked up for the
        // final error, not for each check. For oldVersion it is not looked up at all.
        EXPECT_EQ(asked, c.answer == A::cannotConnect ? 1 : 0);
        EXPECT_EQ(terminated, std::vector<int>{1});
    }
}

// A reply without an endpoint and a reply carrying a service error are two different shapes of
// result, yet the user sees the same alert for both. The availability script is empty here, so the
// check passes and the endpoint is the one thing that fails.
TEST_F(AppDelegateTest, NoEndpointAndAFailedEndpointCallBothEndInTheNoEndpointAlert) {
    const std::vector<AppDelegate::EndpointResult> results{
        std::shared_ptr<LLXPCListenerEndpoint>(),
        xpc::ServiceError(xpc::ServiceError::Code::timedOut, "getModelSyncConnectionEndpoint"),
        xpc::ServiceError(xpc::ServiceError::Code::connectionInvalid),
    };
    for (const auto& result : results) {
        // The counts below look for zero entries in this run, so entries from the previous result
        // must not remain.
        trace.clear();
        terminated.clear();
        alerts->clear();
        onboarding = std::make_shared<FakeOnboarding>();
        endpointAnswer = result;
        launchToDone();
        EXPECT_EQ(count("connectModelSync"), 0u);
        EXPECT_EQ(count("startController false"), 0u);
        ASSERT_EQ(alerts->shown().size(), 1u);
        EXPECT_EQ(alerts->shown().front().messageText,
                  ContentFilterClient::errorDescription(ContentFilterClient::ClientError::noEndpoint));
        EXPECT_EQ(terminated, std::vector<int>{1});
    }
    EXPECT_TRUE(log.contains("No endpoint received from extension"));
}

// One state of the onboarding window and whether a quit in that state is expected to ask first.
struct GuardCase {
    const char* name;
    bool visible;
    bool cleared;
    OnboardingStage stage;
    bool asks;
};

// The guard asks when the window is visible, quitting has not been cleared, and the stage is
// working or awaitingUser. The last three cases each change one of these conditions from the first
// case, and each one lets the quit through.
TEST_F(AppDelegateTest, TheQuitGuardAsksOnlyWhileAnUnfinishedInstallationShows) {
    const std::vector<GuardCase> cases{
        {"install page showing", true, false, OnboardingStage::working, true},
        {"awaiting approval", true, false, OnboardingStage::awaitingUser, true},
        {"ready", true, false, OnboardingStage::ready, false},
        {"window hidden", false, false, OnboardingStage::working, false},
        {"cleared to quit", true, true, OnboardingStage::working, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts->clear();
        terminated.clear();
        onboarding = std::make_shared<FakeOnboarding>();
        // launch() and not launchToDone(), since the main start would switch the guard off.
        launch();
        onboarding->visible = c.visible;
        onboarding->cleared = c.cleared;
        onboarding->publish(c.stage);
        time.drain();
        alerts->answer(1);  // "Continue install"
        delegate->requestQuit();
        EXPECT_EQ(alerts->shown().size(), c.asks ? 1u : 0u);
        EXPECT_EQ(terminated.size(), c.asks ? 0u : 1u);
        if (c.asks) {
            const auto alert = alerts->shown().front();
            EXPECT_EQ(alert.messageText, "Install not complete");
            EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Quit", "Continue install"}));
            // The answer is the index of the button in the alert: 0 is Quit and 1 is Continue
            // install. The second request shows that a cancelled quit can be repeated, and that it
            // then ends with status 0.
            alerts->answer(0);  // "Quit"
            delegate->requestQuit();
            EXPECT_EQ(terminated, std::vector<int>{0});
        }
    }
}

TEST_F(AppDelegateTest, AfterTheMainStartQuittingNeverAsks) {
    // A visible window at the working stage would make the guard ask. Here the finished onboarding
    // alone makes the difference.
    onboarding->visible = true;
    launchToDone();
    delegate->requestQuit();
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_EQ(terminated, std::vector<int>{0});
}

TEST_F(AppDelegateTest, TerminationRunsTheControllersShutdownOnce) {
    launchToDone();
    delegate->terminateNow();
    delegate->terminateNow();
    EXPECT_EQ(terminated, std::vector<int>{0});
    // Called by hand because the recorded terminate does not end anything, so no real shutdown
    // would bring it about.
    delegate->applicationWillTerminate();
    EXPECT_TRUE(log.contains("Application will terminate"));
    EXPECT_EQ(count("shutdownController"), 1u);
}

TEST_F(AppDelegateTest, ActivationAndReopenShowThePopoverToScreenReaderUsersAndWithoutATray) {
    struct Case {
        const char* name;
        bool screenReader;
        bool tray;
        bool reopen;
        size_t shown;
    };
    const Case cases[] = {
        {"activated, screen reader", true, true, false, 1},
        {"reopened, screen reader", true, true, true, 1},
        {"activated, no screen reader", false, true, false, 0},
        {"reopened, no screen reader", false, true, true, 0},
        // Without a tray a second start is the way back to Settings and Quit; activation alone
        // (a click into one of the application's windows) opens nothing.
        {"reopened, no tray", false, false, true, 1},
        {"activated, no tray", false, false, false, 0},
    };
    // One launch serves all the cases. screenReader and tray are read through the services on each
    // call, so changing the fields between cases reaches the delegate that is already running.
    launchToDone();
    for (const Case& c : cases) {
        trace.clear();
        screenReader = c.screenReader;
        tray = c.tray;
        if (c.reopen)
            EXPECT_FALSE(delegate->applicationShouldHandleReopen()) << c.name << ": reopening is never handled further";
        else
            delegate->applicationDidBecomeActive();
        EXPECT_EQ(count("showPopover"), c.shown) << c.name;
    }
}

// The argument of startController is true when onboarding was shown or there is no tray. The table
// covers all four combinations, and the one false is a start with a tray and without onboarding.
TEST_F(AppDelegateTest, TheControllerOpensThePopoverAfterOnboardingAndOnEveryStartWithoutATray) {
    struct Case {
        const char* name;
        bool onboardingShown;
        bool tray;
        const char* start;
    };
    const Case cases[] = {
        {"onboarding shown, tray", true, true, "startController true"},
        {"no onboarding, tray", false, true, "startController false"},
        {"no onboarding, no tray", false, false, "startController true"},
        {"onboarding shown, no tray", true, false, "startController true"},
    };
    for (const Case& c : cases) {
        trace.clear();
        onboarding = std::make_shared<FakeOnboarding>();
        onboarding->shown = c.onboardingShown;
        tray = c.tray;
        launchToDone();
        ASSERT_FALSE(trace.empty()) << c.name;
        EXPECT_EQ(trace.back(), c.start) << c.name;
    }
}

// The open windows as the quit path sees them: each request is held until the test answers it.
struct HeldWindows {
    // Has to be called before the launch. The service keeps a pointer to this object, so the
    // object must outlive the quits it is to answer.
    void install(AppDelegate::Services& services) {
        services.closeWindows = [this](std::function<void(bool)> done) { requests.push_back(std::move(done)); };
    }
    void answer(bool mayQuit) {
        ASSERT_FALSE(requests.empty()) << "the windows were not asked";
        auto done = std::move(requests.front());
        // The request is removed before its callback runs, so a new request made from inside the
        // callback would be queued behind it and not be removed by mistake.
        requests.pop_front();
        done(mayQuit);
    }
    std::deque<std::function<void(bool)>> requests;
};

struct WindowsQuitCase {
    const char* name;
    bool signal;      // a termination signal, else the Quit command
    bool windowsLet;  // the windows' answer
};

// Both ways of quitting hand the decision to closeWindows and end with status 0 if the windows
// agree. If a window refuses, nothing is terminated and the delegate forgets the pending quit.
TEST_F(AppDelegateTest, EveryQuitWaitsForTheOpenWindowsAndTheirAnswerDecides) {
    const WindowsQuitCase cases[] = {{"Quit, windows let go", false, true},
                                     {"Quit, a window keeps its edits", false, false},
                                     {"signal, windows let go", true, true},
                                     {"signal, a window keeps its edits", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldWindows windows;
        windows.install(services);
        terminated.clear();
        launchToDone();
        if (c.signal)
            delegate->terminationSignalReceived();
        else
            delegate->requestQuit();
        ASSERT_EQ(windows.requests.size(), 1u);
        EXPECT_TRUE(terminated.empty()) << "nothing ends before the windows answered";
        windows.answer(c.windowsLet);
        EXPECT_EQ(terminated, c.windowsLet ? std::vector<int>{0} : std::vector<int>{});
        if (!c.windowsLet) {
            // The application runs on, and a later quit asks again.
            EXPECT_TRUE(log.contains("Quit cancelled by an open window"));
            delegate->requestQuit();
            // The refused request was taken out by answer(), so this one is new. If the refusal
            // left the quit pending, the later one would be dropped as a repeat and the
            // application could no longer be quit this way.
            ASSERT_EQ(windows.requests.size(), 1u);
            windows.answer(true);
            EXPECT_EQ(terminated, std::vector<int>{0});
        }
    }
}

// While a question is open, another Quit command neither asks again nor forces the end. The single
// answer then produces a single termination.
TEST_F(AppDelegateTest, RepeatedQuitsWhileTheWindowsAskWaitForTheOneAnswer) {
    HeldWindows windows;
    windows.install(services);
    launchToDone();
    delegate->requestQuit();
    delegate->requestQuit();
    EXPECT_EQ(windows.requests.size(), 1u) << "one question at a time";
    windows.answer(true);
    EXPECT_EQ(terminated, std::vector<int>{0});
}

// Unlike a repeated Quit command, a second signal does not wait for the windows. The question
// stays open, and its answer must not cause a second termination when it arrives.
TEST_F(AppDelegateTest, ASecondSignalWhileTheWindowsAskEndsAtOnce) {
    HeldWindows windows;
    windows.install(services);
    launchToDone();
    delegate->terminationSignalReceived();
    EXPECT_TRUE(terminated.empty());
    delegate->terminationSignalReceived();
    EXPECT_EQ(terminated, std::vector<int>{0});
    // The late answer changes nothing.
    windows.answer(true);
    EXPECT_EQ(terminated, std::vector<int>{0});
}

// A Quit command passes two gates, the installation guard first and the open windows second, and
// being stopped at the first leaves the second untouched. A signal goes straight to the windows.
TEST_F(AppDelegateTest, TheInstallGuardComesBeforeTheWindowsAndASignalSkipsIt) {
    HeldWindows windows;
    windows.install(services);
    onboarding->visible = true;
    launch();
    onboarding->publish(OnboardingStage::working);
    time.drain();
    alerts->answer(1);  // "Continue install"
    delegate->requestQuit();
    EXPECT_EQ(alerts->shown().size(), 1u);
    EXPECT_TRUE(windows.requests.empty()) << "a cancelled quit does not reach the windows";
    delegate->terminationSignalReceived();
    // Still the one alert from the cancelled Quit command, so the signal has added none.
    EXPECT_EQ(alerts->shown().size(), 1u) << "a signal is not asked about the installation";
    ASSERT_EQ(windows.requests.size(), 1u);
    windows.answer(true);
    EXPECT_EQ(terminated, std::vector<int>{0});
}

}  // namespace
}  // namespace kestovar
