// The onboarding window's model without widgets: a window and pages that only
// record, the machine's published values set by the test, the main queue run
// by hand.
#include "app/onboarding/ui/OnboardingUiStatusModel.h"

#include <gtest/gtest.h>

#include "shared/settings/Keys.h"
#include "tests/app/onboarding/ui/OnboardingUiTestSupport.h"

namespace kestovar::onboarding {
namespace {

// Tests how the window's model turns what the machine publishes, and what pages ask for, into its
// own UI state, a window and a stack of pages. The fixture gives the model a window and pages that
// only record, so a test reads the outcome from the state, the page ids, the counters and the log.
// The model hears the machine through the main queue, so a value set on the controller shows only
// after settle(); requestUiState, in contrast, takes effect before it returns. GoogleTest owns the
// environment registered here and sets it up before the first test.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new test::TemporaryHome);

using Ui = OnboardingUiState;
using C = ControllerState;

// Drains again until a pass has run nothing, because a block may queue further blocks.
void settle() {
    while (DispatchQueue::main()->drain() > 0) {
    }
}

// The id is all that a recorded page has to offer, since `stack` compares nothing else.
struct RecordedPage final : ui::IdentifiableView {
    explicit RecordedPage(std::string id) : id_(std::move(id)) {}
    std::string viewId() const override { return id_; }
    std::string id_;
};

// Shows like the page container: a fresh root on each showing.
struct RecordedWindow final : OnboardingWindowHost {
    // `shows` refers to the fixture's counter, so the count outlives the window, which the model
    // destroys when it stops.
    RecordedWindow(std::shared_ptr<ui::NavigationModel> navigation, int& shows) : navigation(std::move(navigation)), shows(shows) {}
    void show() override {
        // Counted before the early return, so a repeated call on a visible window is noticed as
        // well.
        ++shows;
        if (visible) return;
        visible = true;
        // Pages left from an earlier showing must go before the new root is set.
        if (navigation->stackDepth.get() > 0) navigation->reset();
        navigation->setRoot(std::make_shared<RecordedPage>("OnboardingWelcome"), "OnboardingWelcome");
    }
    void close() override { visible = false; }
    bool isVisible() const override { return visible; }
    std::shared_ptr<ui::NavigationModel> navigation;
    int& shows;
    bool visible = false;
};

// The environment keeps a pointer to the fixture's login item, and the window factory captures the
// fixture itself, so a model must not outlive its test body. Each test holds it as a local.
class OnboardingModelTest : public test::OnboardingFixture {
protected:
    std::unique_ptr<OnboardingUiStatusModel> makeModel() {
        OnboardingUiStatusModel::Environment environment;
        environment.makeWindow = [this](OnboardingUiStatusModel&, std::shared_ptr<ui::NavigationModel> navigation) {
            ++windowsMade;
            return std::make_unique<RecordedWindow>(std::move(navigation), shows);
        };
        environment.makePage = [](OnboardingPage page, OnboardingUiStatusModel&) -> ui::AnyView {
            // The id is taken from onboardingPageName, so the strings the tests expect in the
            // stack, such as "InstallExtension", are the model's own page names.
            return std::make_shared<RecordedPage>(std::string(onboardingPageName(page)));
        };
        environment.quitGuard = quitGuard;
        environment.loginItemController = &loginItem;
        auto model = std::make_unique<OnboardingUiStatusModel>(controller, std::move(environment));
        // Delivers the state the controller already had, so a test starts with that first change
        // handled.
        settle();
        return model;
    }

    // The machine's state as the test sets it, delivered to the model.
    void machineAt(C state) {
        settle();  // the machine's own pending transitions first
        // The state is assigned directly, without an event, so a test can put the machine
        // anywhere, also where its own transitions would not lead from here.
        controller->state = state;
        settle();
    }

    // Lists the ids from the root to the top page, so back() is the page in view. Without a
    // navigation model, as before the first window, the list is empty.
    std::vector<std::string> stack(const OnboardingUiStatusModel& model) const {
        std::vector<std::string> ids;
        if (const auto& navigation = model.onboardingNavigationModel())
            for (const auto& entry : navigation->viewStack()) ids.push_back(entry.id);
        return ids;
    }

    int windowsMade = 0;
    int shows = 0;
};

// The model starts from a queued delivery of `idle`, which maps to hidden and is logged as a
// change, yet must not make a window.
TEST_F(OnboardingModelTest, TheFirstStateFoundIsIdleAndNothingCloses) {
    auto model = makeModel();
    EXPECT_TRUE(log.contains("OnboardingUiStatusModel", "Onboarding controller state changed idle"));
    EXPECT_TRUE(log.contains("OnboardingUiStatusModel", "Found generic state mapping (idle) to hidden"));
    EXPECT_TRUE(log.contains("OnboardingUiStatusModel", "State changed to hidden"));
    EXPECT_EQ(model->state().get(), Ui::hidden);
    EXPECT_EQ(windowsMade, 0);
}

TEST_F(OnboardingModelTest, ANewInstallWalksWelcomeWhatsNewInstallAndDoneThenClosesForGood) {
    auto model = makeModel();
    machineAt(C::waitingForSplashFinish);
    EXPECT_EQ(model->state().get(), Ui::welcome);
    ASSERT_NE(model->onboardingWindow(), nullptr);
    EXPECT_TRUE(model->onboardingWindow()->isVisible());
    EXPECT_EQ(stack(*model), (std::vector<std::string>{"OnboardingWelcome"}));

    // No settle is needed before the checks, as the request is handled within the call.
    model->requestUiState(Ui::whatsNew);
    EXPECT_EQ(model->state().get(), Ui::whatsNew);
    EXPECT_EQ(stack(*model), (std::vector<std::string>{"OnboardingWelcome", "WhatsNew"}));
    EXPECT_TRUE(log.contains("UI state change request: Found generic UI state mapping (welcome) to whatsNew"));

    // HOLD is an entry of its own, not a missing one: the UI stays on whatsNew until a later
    // machine state moves it.
    model->requestUiState(Ui::ready);
    EXPECT_EQ(model->state().get(), Ui::whatsNew) << "held while the machine leaves the splash";
    EXPECT_TRUE(log.contains(
        "UI state change request: Found generic controller state mapping (waitingForSplashFinish) to HOLD"));
    // Runs what the request queued before the test sets the next state by hand.
    settle();

    machineAt(C::waitUserInstallApproval);
    EXPECT_EQ(model->state().get(), Ui::waitUserInstallApproval);
    EXPECT_EQ(stack(*model), (std::vector<std::string>{"OnboardingWelcome", "WhatsNew", "InstallExtension"}));

    // The install page follows the machine by itself: a second error state pushes nothing.
    machineAt(C::installationError);
    machineAt(C::filterActivationError);
    EXPECT_EQ(log.count("InstallExtension is already on top of the stack, ignoring…"), 1u);
    EXPECT_EQ(stack(*model).size(), 3u);

    machineAt(C::ready);
    EXPECT_EQ(model->state().get(), Ui::ready);
    EXPECT_EQ(stack(*model).back(), "OnboardingDone");

    // Keeps the navigation model alive after the model has dropped its own pointer, so that the
    // emptied stack can still be checked.
    auto navigation = model->onboardingNavigationModel();
    machineAt(C::done);
    EXPECT_EQ(model->state().get(), Ui::stopped);
    EXPECT_EQ(model->onboardingWindow(), nullptr);
    EXPECT_EQ(model->onboardingNavigationModel(), nullptr);
    EXPECT_EQ(navigation->stackDepth.get(), 0);

    // Emptied so that the next match can only come from the state set below.
    log.clear();
    machineAt(C::installationError);
    EXPECT_TRUE(log.contains(
        "Onboarding controller state changed: No state mapping found for (stopped, installationError), no action"));
    EXPECT_EQ(model->state().get(), Ui::stopped);
    // Still 1: once stopped, even an error state brings up no second window.
    EXPECT_EQ(windowsMade, 1);
}

// A later start with nothing new to present passes without a window: the
// machine is sent on past the splash, and on from ready to done.
TEST_F(OnboardingModelTest, ALaterStartWithNothingNewPassesWithoutAWindow) {
    // Both keys at the application's own major version are what makes this start one with nothing
    // new.
    keys::lastRunVersion().write(Version(test::kApplicationMajor, 0, 0));
    keys::lastWhatsNewVersion().write(test::kApplicationMajor);
    auto model = makeModel();
    machineAt(C::waitingForSplashFinish);
    settle();
    EXPECT_EQ(model->state().get(), Ui::hidden);
    EXPECT_EQ(controller->state.get(), C::preFlightCheck) << "the splash was finished for the machine";
    machineAt(C::ready);
    settle();
    EXPECT_EQ(controller->state.get(), C::done) << "the go was given for the user";
    EXPECT_EQ(model->state().get(), Ui::stopped);
    EXPECT_EQ(windowsMade, 0);
}

// After an upgrade to a new major version the what's new page returns.
TEST_F(OnboardingModelTest, ANewMajorVersionShowsTheWelcomeAgain) {
    // Both keys are one major version behind, which is enough to bring the welcome page back
    // instead of a silent start.
    keys::lastRunVersion().write(Version(test::kApplicationMajor - 1, 4, 0));
    keys::lastWhatsNewVersion().write(test::kApplicationMajor - 1);
    auto model = makeModel();
    machineAt(C::waitingForSplashFinish);
    EXPECT_EQ(model->state().get(), Ui::welcome);
    model->requestUiState(Ui::whatsNew);
    model->recordWhatsNewShown();
    // The key now holds the current major version, the value the silent start above needs.
    EXPECT_EQ(keys::lastWhatsNewVersion().read(), test::kApplicationMajor);
}

// A silent upgrade that stops for the user's approval or for a restart opens
// the window with the install page on top; before, no entry matched and the
// process went on without a window nobody could see or quit.
TEST_F(OnboardingModelTest, ApprovalOrRebootNeededWhileHiddenOpensTheWindowOnTheInstallPage) {
    for (C state : {C::installAwaitingUserApproval, C::installRequiresReboot, C::installationFailure}) {
        // Each pass needs an untouched machine. The controller is replaced before makeModel, which
        // hands the current one to the new model.
        controller = test::makeController(extension);
        windowsMade = 0;
        auto model = makeModel();
        machineAt(state);
        EXPECT_EQ(model->state().get(), Ui::waitUserInstallApproval) << onboardingStateName(state);
        ASSERT_NE(model->onboardingWindow(), nullptr) << onboardingStateName(state);
        EXPECT_TRUE(model->onboardingWindow()->isVisible());
        EXPECT_EQ(stack(*model), (std::vector<std::string>{"OnboardingWelcome", "InstallExtension"}))
            << onboardingStateName(state);
    }
}

TEST_F(OnboardingModelTest, AskingForReadyDuringAnInstallErrorPushesTheInstallPageWithoutShowingAgain) {
    auto model = makeModel();
    machineAt(C::waitingForSplashFinish);
    // RecordedWindow counts every call of show(), so an unchanged number later proves that it was
    // not called again, not merely that the window stayed visible.
    const int showsBefore = shows;
    machineAt(C::installationError);
    EXPECT_EQ(model->state().get(), Ui::welcome) << "no entry for an error while the welcome page shows";
    // The machine's state decides where a request for ready leads: with an installation error it
    // is the install page, not the done page.
    model->requestUiState(Ui::ready);
    EXPECT_EQ(model->state().get(), Ui::waitUserInstallApproval);
    EXPECT_EQ(stack(*model), (std::vector<std::string>{"OnboardingWelcome", "InstallExtension"}));
    EXPECT_EQ(shows, showsBefore);
}

TEST_F(OnboardingModelTest, RequestsWithoutAnEntryChangeNothing) {
    auto model = makeModel();
    machineAt(C::waitingForSplashFinish);
    machineAt(C::preFlightCheck);
    // An entry is looked up by three parts: the UI state, the machine's state and the requested
    // state. Here the first request misses, the move from welcome to whatsNew is found, and its
    // repetition misses because the first part has changed.
    model->requestUiState(Ui::ready);
    EXPECT_TRUE(log.contains(
        "UI state change request: No state mapping found for (welcome, preFlightCheck, ready), no action"));
    model->requestUiState(Ui::whatsNew);
    model->requestUiState(Ui::whatsNew);  // no longer on the welcome page
    EXPECT_TRUE(log.contains(
        "UI state change request: No state mapping found for (whatsNew, preFlightCheck, whatsNew), no action"));
    EXPECT_EQ(stack(*model), (std::vector<std::string>{"OnboardingWelcome", "WhatsNew"}));
}

TEST_F(OnboardingModelTest, TheMachinesErrorsAreMirroredOnTheMainQueue) {
    auto model = makeModel();
    controller->installationErrors = 2;
    controller->lastInstallationError = OnboardingError{"local.kestovar", 4, "The extension did not answer"};
    EXPECT_EQ(model->installationErrors().get(), 0) << "not before the main queue runs";
    settle();
    EXPECT_EQ(model->installationErrors().get(), 2);
    EXPECT_EQ(model->lastInstallationError().get(), std::optional<std::string>("The extension did not answer"));
    EXPECT_FALSE(model->filterServesAnotherUser().get());
    // The last member marks the error as one of a filter serving another user. The error before
    // left it out, and the mirrored flag had to stay false.
    controller->lastInstallationError =
        OnboardingError{"OSSystemExtensionErrorDomain", 10, "The filter on this computer serves another user", true};
    settle();
    EXPECT_TRUE(model->filterServesAnotherUser().get());
    // Clearing the error must reset the flag too, or the page would go on offering the way to
    // switch users.
    controller->lastInstallationError = std::nullopt;
    settle();
    EXPECT_EQ(model->lastInstallationError().get(), std::nullopt);
    EXPECT_FALSE(model->filterServesAnotherUser().get());
}

TEST_F(OnboardingModelTest, ClosingTheWindowAsksTheQuitGuardAndKeepsTheWindow) {
    auto model = makeModel();
    // True lets the window close. A null pointer must not count as the model's window, although
    // the model has none yet either.
    EXPECT_TRUE(model->windowShouldClose(nullptr)) << "no window of ours";
    machineAt(C::waitingForSplashFinish);
    const OnboardingWindowHost* window = model->onboardingWindow();
    // False keeps the window open; instead a request to the quit guard is queued, to run after the
    // call has returned.
    EXPECT_FALSE(model->windowShouldClose(window));
    EXPECT_EQ(quitGuard->requests, 0) << "deferred to the main queue";
    settle();
    EXPECT_EQ(quitGuard->requests, 1);
    EXPECT_TRUE(window->isVisible());
    // Of the same type but another object: the model goes by identity, and only its own window is
    // held back.
    RecordedWindow other(std::make_shared<ui::NavigationModel>(), shows);
    EXPECT_TRUE(model->windowShouldClose(&other));
    // Dropping the fixture's pointer ends the machine, so the model does not keep it alive. The
    // window may then close, and no further quit is requested.
    controller.reset();
    EXPECT_TRUE(model->windowShouldClose(window)) << "the machine is gone";
    settle();
    EXPECT_EQ(quitGuard->requests, 1);
}

TEST_F(OnboardingModelTest, QuitForRebootEnablesTheLoginItemOnlyWhenAskedAndClearsTheQuit) {
    auto model = makeModel();
    model->quitForReboot(false);
    EXPECT_TRUE(loginItemChanges.empty());
    EXPECT_TRUE(model->clearedToQuit());
    // Asked at once, with no settle in between, unlike the deferred request when the window is
    // closed.
    EXPECT_EQ(quitGuard->requests, 1);
    EXPECT_TRUE(log.contains("Quit for reboot, relaunch: false"));

    model->quitForReboot(true);
    EXPECT_EQ(loginItemChanges, std::vector<bool>{true});
    EXPECT_TRUE(log.contains("LoginItemController", "Setting login item to enabled without saving the preference"));
    EXPECT_TRUE(log.contains("Quit for reboot, relaunch: true"));
    EXPECT_EQ(quitGuard->requests, 2);
    // Run first, so that a write deferred to the main queue would show up in the check that
    // follows.
    settle();
    EXPECT_TRUE(keys::launchAtStartup().read()) << "the setting is left as it was";
}

TEST_F(OnboardingModelTest, LaunchAtStartupFollowsTheSettingAndWritesItBack) {
    keys::launchAtStartup().write(false);
    auto model = makeModel();
    EXPECT_FALSE(model->launchOnStartup().get());
    // A write from elsewhere reaches the model at once, whereas the model's own write further down
    // waits for the main queue.
    keys::launchAtStartup().write(true);
    EXPECT_TRUE(model->launchOnStartup().get()) << "a change made elsewhere";

    log.clear();
    model->setLaunchOnStartup(false);
    EXPECT_TRUE(log.contains("Launch on startup modified"));
    EXPECT_TRUE(keys::launchAtStartup().read()) << "written on the main queue";
    settle();
    EXPECT_FALSE(keys::launchAtStartup().read());
    EXPECT_FALSE(model->launchOnStartup().get());
    // The model's write comes back to it as a change of the setting. Counting after settle() shows
    // that this did not start a second round.
    EXPECT_EQ(log.count("Launch on startup modified"), 1u) << "the echo of the write is ignored";
}

// A dead end of the machine shows its page, also from a hidden start; before,
// the process stayed without a window or an icon.
TEST_F(OnboardingModelTest, ADeadEndOpensTheWindowOnItsPageOnce) {
    auto model = makeModel();
    // Shows that this state alone opens nothing, so the window below is owed to the dead end.
    machineAt(C::preFlightCheck);
    EXPECT_EQ(windowsMade, 0);
    controller->deadEnd = DeadEnd{C::preFlightCheck, DeadEndReason::filterStatusUnavailable, std::nullopt};
    settle();
    EXPECT_EQ(model->state().get(), Ui::waitUserInstallApproval);
    ASSERT_NE(model->onboardingWindow(), nullptr);
    EXPECT_TRUE(model->onboardingWindow()->isVisible());
    EXPECT_EQ(stack(*model), (std::vector<std::string>{"OnboardingWelcome", "OnboardingDeadEnd"}));
    ASSERT_TRUE(model->deadEnd().get());
    EXPECT_EQ(model->deadEnd().get()->reason, DeadEndReason::filterStatusUnavailable);

    // Both changes are made before the queue runs. The second dead end has another reason, but its
    // page is already on top and must not be pushed again.
    controller->deadEnd = std::nullopt;
    controller->deadEnd = DeadEnd{C::preFlightCheck, DeadEndReason::filterRestartFailed, std::nullopt};
    settle();
    EXPECT_EQ(stack(*model).size(), 2u);
    // A dead end is not final for the window: the done page can still go on top of it.
    machineAt(C::ready);
    EXPECT_EQ(stack(*model).back(), "OnboardingDone");
}

TEST_F(OnboardingModelTest, WithoutTheMachineNoWindowOpensAndNoEventIsSent) {
    auto model = makeModel();
    // The model is still there but its machine is not, so opening must fail before the factory is
    // called.
    controller.reset();
    EXPECT_FALSE(model->showOnboardingWindow());
    EXPECT_EQ(windowsMade, 0);
    EXPECT_EQ(model->onboardingController(), nullptr);
}

}  // namespace
}  // namespace kestovar::onboarding
