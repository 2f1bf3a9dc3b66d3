// The application controller on fakes: the order of the start-up sequence, the
// ready step, the order in which one value reaches its receivers, the debounce
// of network snapshots, the notification actions and the shutdown.
#include <gtest/gtest.h>

#include <functional>

#include "app/history/HistoryStore.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/shell/AppController.h"
#include "app/shell/RealComponents.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/ShellFakes.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace kestovar {
namespace {

using shell_test::FakeComponents;
using shell_test::Journal;

// Runs a controller on fakes that write their calls into one shared journal, so the order of calls
// across different components can be compared as one list. Time is virtual: nothing queued or
// delayed is delivered until a test drains or advances it.
class AppControllerTest : public ::testing::Test {
protected:
    // The default is a history store that opens; a test about failure replaces fakes.history
    // before it starts the controller. A failed assertion here keeps the test body from running.
    void SetUp() override {
        auto store = HistoryStore::openInMemory();
        ASSERT_TRUE(store.ok());
        fakes.history.store = store.value();
    }
    // The controller goes first, then the queue is drained, so that work still queued runs while
    // the fakes exist and does not leak into the next test.
    void TearDown() override {
        controller.reset();
        time.drain();
    }

    // May be called repeatedly in one test: the assignment releases the previous controller, and
    // the new one works on the same fakes and settings. Draining lets the queued start-up steps
    // finish before the caller looks at the journal.
    void start(bool onboardingShown = false) {
        controller = AppController::make(fakes.components());
        controller->start(onboardingShown);
        time.drain();
    }
    // Clears the journal so that tests can compare it whole with what their own steps cause. The
    // clock does not advance here, so delayed work, such as the first network snapshot, is still
    // pending on return.
    void startReady(bool onboardingShown = false) {
        start(onboardingShown);
        fakes.model->ready.send(true);
        time.drain();
        fakes.journal.clear();
    }
    // The journal entries starting with `prefix`, in order.
    std::vector<std::string> entries(const std::string& prefix) const {
        std::vector<std::string> found;
        // rfind with position 0 can match at the start of the entry only, which makes it a prefix
        // test.
        for (const auto& entry : fakes.journal)
            if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
        return found;
    }
    // Compares whole entries, unlike entries(): "activation.userRequest" does not count
    // "activation.userRequest bypassLockdown".
    size_t count(const std::string& entry) const {
        return std::count(fakes.journal.begin(), fakes.journal.end(), entry);
    }

    shell_test::Sandbox sandbox;
    shell_test::VirtualTime time;
    shell_test::ScopedScriptedAlerts alerts;
    LogCapture log;
    FakeComponents fakes;
    // Declared last and therefore destroyed first, before the fakes it was built on.
    std::shared_ptr<AppController> controller;
};

TEST_F(AppControllerTest, TheStartUpSequenceCreatesTheComponentsInOrder) {
    start();
    // Comparing the whole journal also catches an extra or repeated step. The history store has to
    // open before the sessions and the UI controllers, which are handed the history.
    EXPECT_EQ(fakes.journal,
              (Journal{"monitor.connectInputs", "model.installPersistence", "make uiStatusModel", "make host",
                       "make statusItem", "make popover", "requestFullModelRefresh", "open historyStore",
                       "make networkObserver", "notifications.model", "make scheduling", "make activation",
                       "make sessions with history", "ui.setControllers with history"}));
    EXPECT_TRUE(log.contains("AppController", "Starting XPC connection monitor"));
    EXPECT_TRUE(controller->started());
    // Started and ready are separate: the model has not reported ready yet, so the start-up
    // sequence alone must not set it.
    EXPECT_FALSE(controller->ready());
}

TEST_F(AppControllerTest, AHistoryStoreThatFailsEndsInTheFatalAlertAndNothingLaterIsMade) {
    struct Case {
        const char* name;
        std::string error;
        std::string message;
    };
    // Both cases hand back a null store. They differ in the text the user should see: the error
    // itself, or the controller's own fixed description.
    for (const Case& c : {Case{"error", "unable to open database file", "unable to open database file"},
                          Case{"nothing returned", "", AppController::kNilDatabaseDescription}}) {
        SCOPED_TRACE(c.name);
        // Both cases share the fixture, so the recorders are emptied for each; otherwise the
        // second would find two alerts and two fatal stops.
        fakes.journal.clear();
        fakes.fatalStops.clear();
        alerts->clear();
        fakes.history = {nullptr, c.error};
        start();
        // Asserted, not just expected, because front() on an empty list would be undefined
        // behaviour.
        ASSERT_EQ(alerts->shown().size(), 1u);
        const auto alert = alerts->shown().front();
        EXPECT_EQ(alert.style, ui::AlertStyle::critical);
        EXPECT_EQ(alert.messageText, c.message);
        EXPECT_NE(alert.informativeText.find("\nTry restarting Kestovar. If the error persists, contact support."),
                  std::string::npos);
        EXPECT_EQ(alert.buttons, std::vector<std::string>{"Quit"});
        // The fake records the fatal stop and returns instead of ending the process, which lets
        // the test check that the start-up went no further.
        ASSERT_EQ(fakes.fatalStops.size(), 1u);
        EXPECT_EQ(fakes.fatalStops.front(),
                  "Unable to initialize database store: " + c.message + "\nThis is fatal, application will exit.");
        EXPECT_EQ(fakes.journal.back(), "fatalStop");
        EXPECT_EQ(count("make networkObserver"), 0u);
        EXPECT_FALSE(controller->started());
        EXPECT_TRUE(log.contains("Error initializing history store: " + c.message));
    }
}

TEST_F(AppControllerTest, TheReadyStepRunsOnceOnTheFirstTrue) {
    start();
    // A false must leave the controller waiting; the ready step is tied to the first true, not to
    // the first value.
    fakes.model->ready.send(false);
    time.drain();
    EXPECT_FALSE(controller->ready());
    fakes.model->ready.send(true);
    time.drain();
    EXPECT_TRUE(controller->ready());
    // Connected: the request stream's current value reached the activation controller once.
    EXPECT_EQ(count("activation.userRequest"), 1u);
    // The journal is not cleared in between, so a second connection would raise the count to 2.
    fakes.model->ready.send(false);
    fakes.model->ready.send(true);
    time.drain();
    EXPECT_EQ(count("activation.userRequest"), 1u) << "a later true connects nothing again";
}

// The model is ready before the controller exists. Even then start() must return before the ready
// step runs, so a caller never sees it happen inside start().
TEST_F(AppControllerTest, AModelReadyAlreadyRunsTheReadyStepOnTheNextTurn) {
    fakes.model->ready.send(true);
    controller = AppController::make(fakes.components());
    controller->start(false);
    EXPECT_FALSE(controller->ready());
    time.drain();
    EXPECT_TRUE(controller->ready());
}

TEST_F(AppControllerTest, OneActivationStatusReachesSessionsThenUiThenNotifications) {
    startReady();
    ActivationStatus status;
    status.globalFilter = true;
    fakes.activation->statuses.send(status);
    time.drain();
    // One send fans out to three receivers, and the order is part of the contract: the sessions
    // take the new status before the UI and the notifications show it.
    EXPECT_EQ(fakes.journal, (Journal{"sessions.activationStatus on", "ui.activationStatus on",
                                      "notifications.activationStatus on"}));
}

TEST_F(AppControllerTest, AUserRequestIsEvaluatedBeforeTheSessionsLockdownBypassAndReset) {
    startReady();
    UserActivationRequest request;
    // Both flags travel in one request, which shows their relative order too: activation evaluates
    // the request, then the lockdown bypass is applied, then the live monitor is reset.
    request.bypassLockdown = true;
    request.resetLive = true;
    fakes.ui->requests.send(request);
    time.drain();
    EXPECT_EQ(fakes.journal, (Journal{"activation.userRequest bypassLockdown resetLive",
                                      "sessions.applyThresholdAction", "sessions.resetLiveMonitor"}));
}

TEST_F(AppControllerTest, ValuesSentBeforeTheReadyStepOnlyReachCurrentValueReceivers) {
    start();
    ActivationStatus lost;
    // The status stream does not replay: nothing is connected yet, so this value is lost for good.
    fakes.activation->statuses.send(lost);
    fakes.ui->periods.send({TrafficCounterType::month, TrafficCounterType::liveMonitor});
    fakes.model->ready.send(true);
    time.drain();
    EXPECT_EQ(entries("sessions.activationStatus").size(), 0u);
    // The time frames, by contrast, are held as a current value and delivered once on connecting.
    // The profiles and the scheduler request below arrive the same way, although the test sent
    // neither.
    EXPECT_EQ(entries("sessions.setTimeFrames").size(), 1u);
    EXPECT_EQ(count("ui.selectableProfiles 0"), 1u);
    EXPECT_EQ(count("activation.schedulerRequest"), 1u);
}

TEST_F(AppControllerTest, ABurstOfNetworkChangesCountsOnceHalfASecondAfterItEnds) {
    startReady();
    EXPECT_EQ(count("activation.networkServices"), 0u);
    // The snapshot present at connection goes through the same half-second wait as later changes.
    time.advance(0.5);
    EXPECT_EQ(count("activation.networkServices"), 1u) << "the current snapshot, once settled";
    fakes.journal.clear();
    // Gaps of 0.3 s are shorter than the 0.5 s wait, so every change starts it again. After the
    // loop 0.3 s have passed since the last change; 0.19 more makes 0.49, still silent, and the
    // final 0.01 reaches 0.5.
    for (int change = 0; change < 5; ++change) {
        fakes.network->snapshots.send(NetworkServicesDictionary{});
        time.advance(0.3);
    }
    EXPECT_EQ(count("activation.networkServices"), 0u);
    time.advance(0.19);
    EXPECT_EQ(count("activation.networkServices"), 0u);
    time.advance(0.01);
    EXPECT_EQ(count("activation.networkServices"), 1u);
    // Scheduler events are not delayed.
    fakes.scheduling->events.send(SchedulerRequest{});
    // Draining without advancing the clock is enough here, which proves that no delay is involved.
    time.drain();
    EXPECT_EQ(count("activation.schedulerRequest"), 1u);
}

TEST_F(AppControllerTest, NotificationActionsBecomeRequestsAndModelChanges) {
    startReady();
    fakes.notifications->globalFilter.send(false);
    fakes.notifications->appState.send({"org.example.App", false});
    // The fake journals the icon as its enum number, hence "setIcon 3" below.
    fakes.notifications->icons.send(StatusItemIcon::lockdown);
    time.drain();
    // The request goes round the UI status model's stream: it arrives one turn later.
    EXPECT_EQ(fakes.journal, (Journal{"model.setBundleEnabled org.example.App off", "statusItem.setIcon 3",
                                      "activation.userRequest globalFilter=off"}));
    EXPECT_TRUE(log.contains("UIStatusModel", "Global activation change from notification, filter = 0"));
}

TEST_F(AppControllerTest, TheUnlockAndOpenSettingsActionsReachTheirReceivers) {
    startReady();
    // Sent first but journaled after the preferences, because the bypass also goes round the
    // request stream. From there it takes the same path as a bypass requested in the UI, ending in
    // the sessions' threshold action.
    fakes.notifications->bypass.send(true);
    fakes.notifications->openSettings.send(ShellSignal{});
    time.drain();
    EXPECT_EQ(fakes.journal, (Journal{"ui.showPreferences", "activation.userRequest bypassLockdown",
                                      "sessions.applyThresholdAction"}));
}

TEST_F(AppControllerTest, TheRestOfTheWiringReachesItsReceivers) {
    startReady();
    // The fakes print enum values as numbers: alarm with 4096 becomes "sessions.thresholdReached 2
    // 4096".
    fakes.model->thresholds.send({ThresholdType::alarm, 4096});
    fakes.model->accounting.send(TrafficAccounting::bothFrozen);
    // A null match still has to reach the notifications.
    fakes.model->matches.send(nullptr);
    fakes.sessions->changed.send(SessionsStatus{});
    fakes.monitor->states.send(NEConnectionMonitor::State::running);
    fakes.monitor->synchronized.send(true);
    // Only the true above may request a statistics update; a false that did so would add a second
    // entry at the end of the journal.
    fakes.monitor->synchronized.send(false);
    time.drain();
    EXPECT_EQ(fakes.journal, (Journal{"sessions.thresholdReached 2 4096", "ui.trafficAccounting 3",
                                      "notifications.blockedAccess", "ui.sessionStatus", "notifications.sessionStatus",
                                      "notifications.filterConnection 3", "sessions.updateGlobalStatistics"}));
    EXPECT_TRUE(log.contains("Model synchronized, global statistics update requested"));
}

TEST_F(AppControllerTest, TheHostsCloseRequestClosesAShowingPopoverOnly) {
    startReady();
    // The popover offers a toggle, so a close request has to check that it is showing; without the
    // check this first request would open it.
    fakes.host->closeParent.send(ShellSignal{});
    time.drain();
    EXPECT_TRUE(fakes.journal.empty());
    fakes.popover->showing = true;
    fakes.host->closeParent.send(ShellSignal{});
    time.drain();
    EXPECT_EQ(fakes.journal, Journal{"popover.toggle closed"});
}

// The clock stands still until the ready step has run, so the delay is measured from there:
// nothing at 0.49 s, open at 0.5 s.
TEST_F(AppControllerTest, AfterOnboardingThePopoverOpensHalfASecondAfterTheReadyStep) {
    start(true);
    fakes.model->ready.send(true);
    time.drain();
    time.advance(0.49);
    EXPECT_EQ(count("popover.toggle open"), 0u);
    time.advance(0.01);
    EXPECT_EQ(count("popover.toggle open"), 1u);
}

TEST_F(AppControllerTest, WithoutOnboardingOrWhenAlreadyOpenThePopoverIsLeftAlone) {
    startReady(false);
    time.advance(1);
    EXPECT_EQ(count("popover.toggle open"), 0u);

    // The second controller asks for the opening after onboarding, but the popover already shows,
    // and a toggle would close it. The model's ready value is still true from before, so no
    // further send is needed.
    fakes.popover->showing = true;
    controller = AppController::make(fakes.components());
    controller->start(true);
    time.drain();
    time.advance(1);
    // Matches by prefix, so a toggle in either direction fails the test.
    EXPECT_EQ(entries("popover.toggle").size(), 0u);
}

TEST_F(AppControllerTest, ValuesArrivingAfterTheControllerIsGoneAreDropped) {
    startReady();
    ActivationStatus status;
    fakes.activation->statuses.send(status);
    // The status is queued but not yet delivered when the controller goes; draining then runs the
    // delivery with no controller behind it.
    controller.reset();
    time.drain();
    EXPECT_TRUE(fakes.journal.empty());
}

TEST_F(AppControllerTest, ShutdownClosesTheSessionSavesAndWritesTheStatesInOrder) {
    startReady();
    // Gives the model one state to save; the 1 in "activation.saveCurrentProfile 1" comes from it.
    fakes.model->states["org.example.App"] = ExtendedAppState{};
    controller->shutdown();
    EXPECT_EQ(fakes.journal, (Journal{"sessions.closeSession", "model.saveKnownApplications",
                                      "model.collectApplicationStates", "activation.saveCurrentProfile 1"}));
    const auto messages = log.messages();
    // Position of the first message equal to the whole text. A missing message yields the list's
    // size, so it can never count as earlier than another.
    const auto at = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) - messages.begin();
    };
    EXPECT_LT(at("Initiating shutdown"), at("Finalizing session"));
    EXPECT_LT(at("Finalizing session"), at("Initiating ProfileManager shutdown"));
    EXPECT_LT(at("Initiating ProfileManager shutdown"), at("ProfileManager shutdown complete"));
    EXPECT_LT(at("ProfileManager shutdown complete"), at("Shutdown complete"));
}

TEST_F(AppControllerTest, ShutdownLeavesTheProfileAloneWhenTheModelHoldsNoStates) {
    start();  // never ready
    controller->shutdown();
    // Closing the session does not depend on the model: it happens even though no profile is
    // written.
    EXPECT_EQ(count("sessions.closeSession"), 1u);
    EXPECT_EQ(entries("activation.saveCurrentProfile").size(), 0u);
    EXPECT_EQ(count("model.collectApplicationStates"), 0u);
    EXPECT_TRUE(log.contains("Presentation model holds no application states, application states of the current "
                             "profile left as stored"));

    // Ready once, then wiped by a full refresh that has not completed.
    fakes.journal.clear();
    fakes.model->ready.send(true);
    time.drain();
    fakes.model->ready.send(false);
    // The ready step has run by now, and still nothing may be saved: what counts is whether the
    // model holds states at the moment of quitting.
    fakes.model->holdsStates = false;
    controller->shutdown();
    EXPECT_EQ(entries("activation.saveCurrentProfile").size(), 0u);
}

// The controller over the real presentation model, on the main queue as in the
// application: what the tree still holds when the user quits decides the save.
class AppControllerOnTheRealModelTest : public AppControllerTest {
public:  // the cases' steps reach the tree
    using Op = SerializedUpdate::UpdateType;

    // Swaps in the real tree for the model alone. Activation remains a fake, so what a shutdown
    // would write to the profile can be read from fakes.activation->saved.
    void startOnTheModel() {
        AppController::Components components = fakes.components();
        components.model = makeShellModel(tree);
        controller = AppController::make(std::move(components));
        controller->start(false);
        time.drain();
    }
    void send(Op op, XPCPayload payload) {
        tree->apply(std::make_shared<const SerializedUpdate>(op, std::move(payload)));
        time.drain();
    }
    // Adds an application under the root bundle. For "game" that is id "id.game", name "Name game"
    // and path "/apps/game"; the bare key is what bundleMap and the saved states are looked up by.
    void enter(const std::string& key) {
        send(Op::new_, XPCPayload::appBundle("__RootBundle",
                                             std::make_shared<PresentationBundle>("id." + key, key, "Name " + key,
                                                                                  "/apps/" + key, "", true, false)));
    }
    // What the model-sync client tells the model when its connection drops.
    void loseChannel() {
        tree->channelLost();
        time.drain();
        // Confirms that the tree itself reports being out of step, so the cases using this helper
        // really test that condition.
        ASSERT_FALSE(tree->modelReadySubject.value()) << "out of step";
    }
    // The user turns the application's switch over; answers the state it now has.
    bool turnOver(const std::string& key) {
        // The application must have been added with enter() before, as at() does not create a
        // missing entry.
        const auto bundle = tree->bundleMap.at(key);
        bundle->setEnabledByUser(!bundle->enabled());
        time.drain();
        // Read back from the bundle after the queue has run, so callers compare with the state the
        // tree really took on.
        return bundle->enabled();
    }

    // Runs on the main queue, the one the tests drain. A test may replace the tree, but has to do
    // so before startOnTheModel(), which hands it to the controller.
    std::shared_ptr<PresentationAppTreeModel> tree =
        PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
};

// A lost channel takes the model out of step but leaves the tree, with the user's
// choices in it: quitting then used to keep the profile as last saved, and the
// choices made since were gone at the next start.
TEST_F(AppControllerOnTheRealModelTest, ShutdownAfterALostChannelSavesTheChoicesTheTreeHolds) {
    // Each case makes the same user choice in a filled tree and then disturbs the tree in its own
    // way before quitting.
    struct Case {
        const char* name;
        std::function<void(AppControllerOnTheRealModelTest&)> after;  // after the user's choice
        bool saved;
    };
    const std::vector<Case> cases = {
        {"in step", [](auto&) {}, true},
        {"channel lost", [](auto& t) { t.loseChannel(); }, true},
        {"channel lost twice", [](auto& t) { t.loseChannel(); t.loseChannel(); }, true},
        {"wiped by a full refresh not yet complete", [](auto& t) { t.send(Op::delete_, XPCPayload::empty()); },
         false},
        {"refilled after the wipe",
         [](auto& t) {
             // enter() builds new bundles from the same arguments as before, so the later checks
             // on enabled and userTouched hold only if the user's choice outlives the wipe.
             t.loseChannel();
             t.send(Op::delete_, XPCPayload::empty());
             t.enter("game");
             t.enter("editor");
             t.send(Op::new_, XPCPayload::completed());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs its own tree, since the previous one may have been left wiped or out of
        // step. Clearing the saved list makes the expected size of 1 apply to this case alone.
        tree = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
        fakes.activation->saved.clear();
        startOnTheModel();
        enter("game");
        enter("editor");
        // Marks the model as whole. Until this arrives the bundles entered do not count as states
        // worth saving, as the next test shows.
        send(Op::new_, XPCPayload::completed());
        const bool chosen = turnOver("game");
        c.after(*this);
        // Checks the tree's own answer first, so a failure here points to the model and a later
        // one to the controller's shutdown.
        ASSERT_EQ(tree->holdsApplicationStates(), c.saved);
        controller->shutdown();
        if (!c.saved) {
            EXPECT_TRUE(fakes.activation->saved.empty());
            continue;
        }
        // The size and the key are asserted because front() and at() below rely on them.
        ASSERT_EQ(fakes.activation->saved.size(), 1u);
        const ApplicationStates& states = fakes.activation->saved.front();
        ASSERT_TRUE(states.count("game"));
        EXPECT_EQ(states.at("game").enabled, chosen);
        EXPECT_TRUE(states.at("game").userTouched) << "a touched state is written even where the profile has none";
        // The untouched application is saved as well: the states cover the tree, not just what the
        // user changed.
        EXPECT_TRUE(states.count("editor"));
    }
}

// Never filled: the tree holds at most placeholders and bundles without the
// profile's states; writing them would put defaults over the user's choices.
TEST_F(AppControllerOnTheRealModelTest, ShutdownBeforeTheFirstWholeModelLeavesTheProfileAlone) {
    startOnTheModel();
    enter("game");
    // Even a deliberate choice is not saved here, because the update that completes the model was
    // never sent.
    turnOver("game");
    controller->shutdown();
    EXPECT_TRUE(fakes.activation->saved.empty());
    EXPECT_TRUE(log.contains("Presentation model holds no application states, application states of the current "
                             "profile left as stored"));
}

TEST_F(AppControllerTest, ShutdownBeforeTheStartOnlyLogs) {
    controller = AppController::make(fakes.components());
    // Made but never started: the shutdown must cope without the components that the start
    // creates, and closes no session.
    controller->shutdown();
    EXPECT_TRUE(fakes.journal.empty());
    EXPECT_TRUE(log.contains("Initiating shutdown"));
    EXPECT_TRUE(log.contains("Shutdown complete"));
    EXPECT_FALSE(log.contains("Finalizing session"));
    // Both calls have to be harmless before the start, when there is no popover or preferences
    // window to show.
    controller->showPopover();
    controller->showPreferences();
    EXPECT_TRUE(fakes.journal.empty());
}

TEST_F(AppControllerTest, TheLaunchVersionRecordDatesInstallsAndUpdates) {
    const Version current = fakes.version;
    // First run: both dates.
    start();
    // Read after the start, yet equal to the recorded dates, because virtual time moves only when
    // a test advances it.
    const Date first = time.clock().now();
    EXPECT_EQ(keys::installDate().read(), first);
    EXPECT_EQ(keys::lastUpdateDate().read(), first);
    EXPECT_EQ(keys::lastRunVersion().read(), current);
    // Same version: nothing moves.
    time.advance(100);
    // Stands for another launch: a new controller reads the settings the previous one left. The
    // clock is now at first + 100, and neither date may follow it.
    start();
    EXPECT_EQ(keys::installDate().read(), first);
    EXPECT_EQ(keys::lastUpdateDate().read(), first);
    // Another version ran last: the update date only.
    keys::lastRunVersion().write(Version(0, 9, 0));
    time.advance(100);
    start();
    EXPECT_EQ(keys::installDate().read(), first);
    // Two advances of 100 s lie between the first start and this one, so the update is dated first
    // + 200 while the install date keeps its value.
    EXPECT_EQ(keys::lastUpdateDate().read(), first + 200);
}

}  // namespace
}  // namespace kestovar
