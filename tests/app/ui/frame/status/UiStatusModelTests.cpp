// The UI status model on a manual clock with a real presentation model, a
// fake extension switch and a fake connection monitor: mode and overlay,
// the mirrored defaults (also written by another store instance and another
// process), the one-shot requests, the filter sync and the search state.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/ui/frame/status/UiStatusModel.h"
#include "platform/defaults/DefaultsFile.h"
#include "platform/defaults/PlistJson.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/frame/status/StatusTestEnvironment.h"

namespace kestovar::ui {
namespace {

using T = TrafficCounterType;

// One recorded request to the fake extension switch, with its completion still unanswered. The
// test decides when the extension replies and with what: true or false for the state it ended up
// in, or a ServiceError for a call that failed. Nothing is answered by itself.
struct FilterCall {
    bool enable;
    ContentFilterClient::Completion<bool> reply;
};

// Member order matters here: the manual clock is declared first, so it is in place before the
// queue, the presentation model and the status model exist, and it goes last. The services capture
// the fixture by this pointer, so the model has to be gone before the fixture is; TearDown sees to
// that.
class UiStatusModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs whatever is still waiting on the main queue before the new models are made, so that
        // no old block reaches them.
        main->drain();
        presentation = PresentationAppTreeModel::make(main, std::make_shared<PresentationRootBundle>());
        makeModel();
    }
    void TearDown() override {
        // The sinks write into vectors that are locals of the test body, and those are gone by
        // now. The subscriptions therefore end before the models are released and the queue is
        // drained, since either step could still deliver a value.
        subscriptions.clear();
        model.reset();
        presentation.reset();
        main->drain();
    }

    // Builds the model from what the defaults hold at this moment. A test may drop the model,
    // write other keys and call this again to see a fresh start. The final drain delivers what
    // construction put on the main queue, so the test begins from a settled model.
    void makeModel() {
        UiStatusModel::Services services;
        services.setFilter = [this](bool enable, ContentFilterClient::Completion<bool> reply) {
            filterCalls.push_back({enable, std::move(reply)});
        };
        // The model listens to the same subject the fixture keeps: a later connection.send() in a
        // test is how the filter connection changes, once the main queue has been drained.
        services.connectionState = connection;
        // A fixed calendar keeps the results independent of the time zone of the machine.
        services.calendar = Calendar::fixed("UTC");
        services.revealFile = [this](const std::string& path) { revealed.push_back(path); };
        model = UiStatusModel::make(presentation, services);
        main->drain();
    }

    // The vector is held by reference and must outlive the subscription. The first subscriber to a
    // model finds one empty request in it at once; a later one starts with nothing.
    void subscribeRequests(std::vector<UserActivationRequest>& into) {
        subscriptions.push_back(
            model->userActivationRequestPublisher().sink([&into](const UserActivationRequest& r) { into.push_back(r); }));
    }
    // Sets the one field and leaves the rest at their defaults, so a test that needs more, such as
    // a scheduler status, fills it in on the returned value.
    static ActivationStatus status(bool globalFilter) {
        ActivationStatus s;
        s.globalFilter = globalFilter;
        return s;
    }
    static SessionsStatus session(FilterMode mode) {
        SessionsStatus s;
        s.filterMode = mode;
        return s;
    }

    ScopedManualClock time{Date::sinceUnixEpoch(1797249600)};
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    CurrentValueSubject<ConnectionState> connection{ConnectionState::running};
    std::vector<FilterCall> filterCalls;
    std::vector<std::string> revealed;
    std::shared_ptr<PresentationAppTreeModel> presentation;
    std::shared_ptr<UiStatusModel> model;
    std::vector<Cancellable> subscriptions;
};

TEST_F(UiStatusModelTest, StartsFromTheStoredDefaults) {
    EXPECT_EQ(model->selectedHistoryPeriod().get(), T::session);
    EXPECT_EQ(model->selectedReportPeriod().get(), T::liveMonitor);
    EXPECT_EQ(model->sortOrder().get(), AppSortOrder::dataUsage);
    // The old model goes before the keys are written. The values found below can then come only
    // from reading the defaults at construction, not from a running model that follows changes.
    model.reset();
    keys::trafficCounterType().write(T::week);
    keys::reportCounterType().write(T::monthAll);
    keys::applicationSorting().write(AppSortOrder::name);
    keys::trafficViewType().write(TrafficViewType::lastActivity);
    keys::privateMode().write(true);
    keys::showLocalTraffic().write(true);
    makeModel();
    EXPECT_EQ(model->selectedHistoryPeriod().get(), T::week);
    EXPECT_EQ(model->selectedReportPeriod().get(), T::monthAll);
    EXPECT_EQ(model->sortOrder().get(), AppSortOrder::name);
    EXPECT_EQ(model->trafficView().get(), TrafficViewType::lastActivity);
    EXPECT_TRUE(model->privateMode().get());
    EXPECT_TRUE(model->showLocalTraffic().get());
    std::vector<TrafficCounterPeriods> periods;
    subscriptions.push_back(model->trafficCounterTypePublisher().sink([&](auto p) { periods.push_back(p); }));
    // A new subscriber gets the current pair straight away, the history period first and the
    // report period second.
    EXPECT_EQ(periods, (std::vector<TrafficCounterPeriods>{{T::week, T::monthAll}}));
}

// The filter mode needs either the global filter or a lockdown session. With neither, the report
// period decides: the live monitor gives monitor, weekAll gives liveReport and week gives report.
// The steps build on one another, so the filter is switched off again before the session and the
// periods are tried.
TEST_F(UiStatusModelTest, ModeFollowsStatusSessionAndReportPeriod) {
    model->setActivationStatus(status(false));
    EXPECT_EQ(model->uiMode().get(), UIMode::monitor);
    model->setActivationStatus(status(true));
    EXPECT_EQ(model->uiMode().get(), UIMode::filter);
    model->setActivationStatus(status(false));
    // Lockdown gives the filter mode even though the global filter has just been switched off.
    model->setSessionStatus(session(FilterMode::lockdown));
    EXPECT_EQ(model->uiMode().get(), UIMode::filter);
    model->setSessionStatus(session(FilterMode::normal));
    model->setSelectedReportPeriod(T::weekAll);
    EXPECT_EQ(model->uiMode().get(), UIMode::liveReport);
    model->setSelectedReportPeriod(T::week);
    EXPECT_EQ(model->uiMode().get(), UIMode::report);
}

// The report menu has no item for these two: the model holds the live monitor,
// so menu and list agree (the menu said "Live monitor" over other data before).
TEST_F(UiStatusModelTest, PeriodsWithoutAReportItemAreHeldAsTheLiveMonitor) {
    model->setActivationStatus(status(false));
    for (T period : {T::sessionAll, T::undefined}) {
        // Starting from week makes the next assignment visible. The live monitor is the initial
        // period, so without this step the expectations would hold even if the assignment were
        // ignored.
        model->setSelectedReportPeriod(T::week);
        model->setSelectedReportPeriod(period);
        EXPECT_EQ(model->selectedReportPeriod().get(), T::liveMonitor) << description(period);
        EXPECT_EQ(model->uiMode().get(), UIMode::monitor) << description(period);
        // The stored key holds the live monitor too, so a later start does not bring back a period
        // without a menu item.
        EXPECT_EQ(keys::reportCounterType().read(), T::liveMonitor);
    }
}

// The overlay shows when the connection is stopped, interrupted or invalidated, or when a lockdown
// session meets a global filter that is on. Lockdown with the filter off, the first row, shows
// nothing, and neither do idle and indeterminate connections in the rows below.
TEST_F(UiStatusModelTest, OverlayTable) {
    struct Case {
        FilterMode session;
        bool globalFilter;
        ConnectionState connection;
        bool shown;
    };
    const Case cases[] = {
        {FilterMode::lockdown, false, ConnectionState::running, false},
        {FilterMode::lockdown, true, ConnectionState::running, true},
        {FilterMode::normal, true, ConnectionState::running, false},
        {FilterMode::normal, false, ConnectionState::stopped, true},
        {FilterMode::normal, true, ConnectionState::interrupted, true},
        {FilterMode::normal, false, ConnectionState::invalidated, true},
        {FilterMode::normal, false, ConnectionState::idle, false},
        {FilterMode::normal, false, ConnectionState::indeterminate, false},
        {FilterMode::passthrough, true, ConnectionState::idle, false},
    };
    // Each row is checked twice, in the plain function and through the model. The model lives on
    // from row to row, so all three inputs are set again on every pass; one left out would keep
    // its value from the row before.
    for (const Case& c : cases) {
        EXPECT_EQ(infoOverlayShown(c.session, c.globalFilter, c.connection), c.shown);
        model->setSessionStatus(session(c.session));
        model->setActivationStatus(status(c.globalFilter));
        connection.send(c.connection);
        main->drain();  // the monitor's state arrives on the main queue
        EXPECT_EQ(model->filterConnectionStatus().get(), c.connection);
        EXPECT_EQ(model->infoOverlayDisplayed().get(), c.shown)
            << static_cast<int>(c.session) << c.globalFilter << static_cast<int>(c.connection);
    }
}

TEST_F(UiStatusModelTest, AnotherStoreInstanceWriteUpdatesTheMode) {
    model->setActivationStatus(status(false));
    ASSERT_EQ(model->uiMode().get(), UIMode::monitor);
    // A second store on the same domain, as another part of the program might hold. Its raw value
    // 7 is read as weekAll, and the model follows within the set() call: no drain stands between
    // the write and the expectations.
    UserDefaults other(kStandardDefaultsDomain);
    other.set("ReportCounterType", PlistValue(std::int64_t{7}));
    EXPECT_EQ(model->selectedReportPeriod().get(), T::weekAll);
    EXPECT_EQ(model->uiMode().get(), UIMode::liveReport);
    // A report period that arrives from outside marks the reports as used, just as one chosen
    // through the model does.
    EXPECT_EQ(other.boolValue("ReportsUsedOnce"), true);
    other.set("ReportCounterType", PlistValue(std::int64_t{2}));
    EXPECT_EQ(model->uiMode().get(), UIMode::report);
}

// Another process (the preferences of a second instance, a script) rewrites
// the defaults file in the XDG home: the watcher's delivery reaches the model
// on the main queue.
TEST_F(UiStatusModelTest, AnotherProcessWriteToTheDefaultsFileUpdatesTheMode) {
    model->setActivationStatus(status(false));
    const auto file = test::xdgConfigHome() / "kestovar" / (std::string(kStandardDefaultsDomain) + ".json");
    // Makes sure that the file edited next is the one behind the standard store; with another path
    // the test would wait in vain.
    ASSERT_EQ(file, UserDefaults::standard().filePath());
    // Writing through DefaultsFile goes past the UserDefaults instances, so no store in this
    // process announces the change and the file watcher has to find it. The raw value 8 is read as
    // monthAll.
    DefaultsFile(file).update([](nlohmann::json& object) { object["ReportCounterType"] = plistToJson(PlistValue(8)); },
                              nlohmann::json::object());
    // The watcher works in real time, which the manual clock does not move, so the limit comes
    // from the steady clock. The loop drains on each pass because the delivery waits on the main
    // queue. After 20 seconds it gives up, and the expectations below fail instead of the test
    // hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (model->uiMode().get() != UIMode::liveReport && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        main->drain();
    }
    EXPECT_EQ(model->uiMode().get(), UIMode::liveReport);
    EXPECT_EQ(model->selectedReportPeriod().get(), T::monthAll);
}

TEST_F(UiStatusModelTest, SwitchClickSendsOneRequestWithOnlyGlobalFilter) {
    std::vector<UserActivationRequest> requests;
    subscribeRequests(requests);
    // The empty request that a first subscriber receives; the click has to add exactly one more.
    ASSERT_EQ(requests, std::vector<UserActivationRequest>{UserActivationRequest{}});
    model->setActivationStatus(status(true));
    LogCapture log;
    model->masterSwitchClicked(false);
    UserActivationRequest off;
    // Only this field is filled in, so the comparison also fails if the click touches another one.
    // The log line gives the clicked position, 0, beside the status held at that moment, 1.
    off.globalFilter = false;
    EXPECT_EQ(requests, (std::vector<UserActivationRequest>{{}, off}));
    EXPECT_TRUE(log.contains("UIStatusModel", "Master switch clicked, switch = 0, global filter = 1"));
}

TEST_F(UiStatusModelTest, EachActionSendsOnlyItsField) {
    std::vector<UserActivationRequest> requests;
    subscribeRequests(requests);
    // Drops the empty request from the subscription, so that entry 0 belongs to the first action.
    requests.clear();
    model->requestSchedulerActivation();
    model->requestLiveMonitorReset();
    model->requestLockdownBypass();
    model->requestProfileChange(42);
    model->externalMasterSwitchRequest(FilterState::on);
    model->externalMasterSwitchRequest(FilterState::off);
    model->externalMasterSwitchRequest(FilterState::onRemembered);
    model->externalMasterSwitchRequest(FilterState::offRemembered);
    // Eight empty requests, one for each action in the order of the calls, with a single field
    // filled in below. Plain on and off go to globalFilterVolatile, while the remembered forms go
    // to globalFilter, the field the master switch uses.
    std::vector<UserActivationRequest> expected(8);
    expected[0].schedulerActivation = true;
    expected[1].resetLive = true;
    expected[2].bypassLockdown = true;
    expected[3].profileId = 42;
    expected[4].globalFilterVolatile = true;
    expected[5].globalFilterVolatile = false;
    expected[6].globalFilter = true;
    expected[7].globalFilter = false;
    EXPECT_EQ(requests, expected);
}

// A late subscriber (a controller made after the user switched off) must not
// act on the old one-shot request again; the empty request goes out once.
TEST_F(UiStatusModelTest, NoReplayToLateSubscribers) {
    std::vector<UserActivationRequest> first, late;
    subscribeRequests(first);
    model->masterSwitchClicked(false);
    model->requestLiveMonitorReset();
    subscribeRequests(late);
    // Not even the empty request reaches the second subscriber, since the first one has already
    // had it.
    EXPECT_TRUE(late.empty());
    model->requestSchedulerActivation();
    UserActivationRequest scheduler;
    scheduler.schedulerActivation = true;
    EXPECT_EQ(late, std::vector<UserActivationRequest>{scheduler});
    // The four are the empty request, the switch, the live reset and the scheduler request. The
    // last one reached both subscribers.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first.front(), UserActivationRequest{});
    EXPECT_EQ(first.back(), scheduler);
}

TEST_F(UiStatusModelTest, SetFilterGoesOutOnTheFirstStatusAndOnEachChange) {
    // A new model says nothing to the extension, even with the connection running: until a status
    // arrives it does not know which way the switch stands.
    ASSERT_TRUE(filterCalls.empty());
    model->setActivationStatus(status(false));  // a filter left on by an earlier run must hear "off"
    ASSERT_EQ(filterCalls.size(), 1u);
    EXPECT_FALSE(filterCalls[0].enable);
    // The first call has not been answered yet, but the same value is not sent twice: a request
    // under way counts as told.
    model->setActivationStatus(status(false));
    EXPECT_EQ(filterCalls.size(), 1u);
    model->setActivationStatus(status(true));
    ASSERT_EQ(filterCalls.size(), 2u);
    EXPECT_TRUE(filterCalls[1].enable);
}

TEST_F(UiStatusModelTest, RefusedFilterReplyIsLoggedAsErrorAndTheRealStateShown) {
    LogCapture log;
    model->setActivationStatus(status(true));
    ASSERT_EQ(filterCalls.size(), 1u);
    // The call itself succeeds, but its answer differs from what was asked. That is a refusal, and
    // the model then shows the false it was told, not the true it wanted.
    filterCalls[0].reply(ContentFilterClient::Result<bool>(false));  // the extension stays off
    main->drain();
    EXPECT_EQ(model->extensionFilterEnabled().get(), std::optional<bool>(false));
    bool errorLogged = false;
    // The records are searched one by one because the level matters here, and contains() is given
    // only a category and a text.
    for (const auto& record : log.records())
        errorLogged |= record.level == LogLevel::error && record.message.find("refused") != std::string::npos;
    EXPECT_TRUE(errorLogged);
    // The next status still asking for on tells the extension again.
    model->setActivationStatus(status(true));
    ASSERT_EQ(filterCalls.size(), 2u);
    filterCalls[1].reply(ContentFilterClient::Result<bool>(true));
    main->drain();
    EXPECT_EQ(model->extensionFilterEnabled().get(), std::optional<bool>(true));
    EXPECT_TRUE(log.contains("UIStatusModel", "Filter response enabled"));
}

TEST_F(UiStatusModelTest, FailedFilterCallIsLoggedAndRetriedWithTheNextStatus) {
    LogCapture log;
    model->setActivationStatus(status(false));
    // A call that fails gives no state at all, so the extension's state becomes nullopt, where a
    // refusal gives false. Since the switch was not confirmed, an equal status sends it again,
    // unlike an equal status after a call still under way.
    filterCalls[0].reply(ContentFilterClient::Result<bool>(xpc::ServiceError(xpc::ServiceError::Code::timedOut)));
    main->drain();
    EXPECT_TRUE(log.contains("UIStatusModel", "Filter request failed"));
    EXPECT_EQ(model->extensionFilterEnabled().get(), std::nullopt);
    model->setActivationStatus(status(false));
    EXPECT_EQ(filterCalls.size(), 2u);
}

// A filter program that comes back (a new one after a crash, the same one after
// its connection dropped, a filter started again after it was switched off from
// outside) filters nothing until it hears the switch: once the connection runs
// again the switch goes out as it stands, once, and nothing while it is lost.
TEST_F(UiStatusModelTest, TheSwitchIsToldAgainToAFilterBackInStep) {
    struct Case {
        const char* name;
        ConnectionState loss;
        bool globalFilter;
    };
    const Case cases[] = {
        {"interrupted, on", ConnectionState::interrupted, true},
        {"invalidated, on", ConnectionState::invalidated, true},
        {"switched off from outside, on", ConnectionState::stopped, true},
        {"interrupted, off", ConnectionState::interrupted, false},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filterCalls.clear();
        model->setActivationStatus(status(c.globalFilter));
        // A call goes out here only when the switch differs from the last pass: in the first case,
        // which brings the first status, and in the last, which turns it off. In the two between,
        // the extension has already confirmed on. Answering and clearing puts all four at the same
        // start, confirmed and with no calls recorded.
        if (!filterCalls.empty()) {
            filterCalls.back().reply(ContentFilterClient::Result<bool>(c.globalFilter));
            main->drain();
            filterCalls.clear();
        }
        ASSERT_EQ(model->extensionFilterEnabled().get(), std::optional<bool>(c.globalFilter));

        connection.send(c.loss);
        main->drain();
        EXPECT_TRUE(filterCalls.empty()) << "nothing to tell while it is lost";
        EXPECT_EQ(model->extensionFilterEnabled().get(), std::nullopt) << "the lost program's answer says nothing now";

        // The return alone sends the switch; no new status is needed. The value is the one held
        // from before the loss, on or off.
        connection.send(ConnectionState::running);
        main->drain();
        ASSERT_EQ(filterCalls.size(), 1u);
        EXPECT_EQ(filterCalls[0].enable, c.globalFilter);
        filterCalls[0].reply(ContentFilterClient::Result<bool>(c.globalFilter));
        main->drain();
        EXPECT_EQ(model->extensionFilterEnabled().get(), std::optional<bool>(c.globalFilter));

        // Neither a second running state without a loss before it nor an equal status may send the
        // switch again. The log count at the end says the same: four cases, four restorations,
        // though running is sent eight times.
        connection.send(ConnectionState::running);
        model->setActivationStatus(status(c.globalFilter));
        main->drain();
        EXPECT_EQ(filterCalls.size(), 1u) << "once per return";
    }
    EXPECT_EQ(log.count("Connection to the filter restored, sync global filter to backend"), std::size(cases));
}

// A status that comes while the connection is lost is sent at once (it may
// reach the program being started), and the switch once more on the return.
TEST_F(UiStatusModelTest, AStatusWhileTheConnectionIsLostIsToldAgainOnTheReturn) {
    model->setActivationStatus(status(false));
    filterCalls.clear();
    connection.send(ConnectionState::interrupted);
    main->drain();
    model->setActivationStatus(status(true));
    // This call goes out without waiting for the connection and then fails. The one sent on the
    // return must carry the newest status, on, and not the off from before the loss.
    ASSERT_EQ(filterCalls.size(), 1u);
    filterCalls[0].reply(ContentFilterClient::Result<bool>(xpc::ServiceError(xpc::ServiceError::Code::connectionInterrupted)));
    main->drain();
    connection.send(ConnectionState::running);
    main->drain();
    ASSERT_EQ(filterCalls.size(), 2u);
    EXPECT_TRUE(filterCalls[1].enable);
}

TEST_F(UiStatusModelTest, SortOrderReachesThePresentationModel) {
    model->setSortOrder(AppSortOrder::name);
    // The presentation model gets the new order through the main queue, so it is looked at after a
    // drain.
    main->drain();
    EXPECT_EQ(presentation->bundleSortOrder(), AppSortOrder::name);
    EXPECT_EQ(keys::applicationSorting().read(), AppSortOrder::name);
    // And from another window: the model follows, logs once and writes once.
    LogCapture log;
    UserDefaults other(kStandardDefaultsDomain);
    // The raw value 2 is read as lastActivity. If the model's own handling of this write came back
    // to it as a further change, the log line would appear twice.
    other.set("ApplicationSorting", PlistValue(std::int64_t{2}));
    main->drain();
    EXPECT_EQ(model->sortOrder().get(), AppSortOrder::lastActivity);
    EXPECT_EQ(presentation->bundleSortOrder(), AppSortOrder::lastActivity);
    EXPECT_EQ(log.count("Sorting order changed to last activity"), 1u);
}

// Equal assignments are sent too. The list reads: the pair on subscribing, the same pair for the
// repeated session, then week as history period, then todayAll as report period. A history period
// leaves reportsUsedOnce alone; the report period sets it.
TEST_F(UiStatusModelTest, PeriodAssignmentsStoreAndSendThePairEveryTime) {
    std::vector<TrafficCounterPeriods> periods;
    subscriptions.push_back(model->trafficCounterTypePublisher().sink([&](auto p) { periods.push_back(p); }));
    model->setSelectedHistoryPeriod(T::session);  // the same again
    model->setSelectedHistoryPeriod(T::week);
    EXPECT_FALSE(keys::reportsUsedOnce().read());
    model->setSelectedReportPeriod(T::todayAll);
    EXPECT_TRUE(keys::reportsUsedOnce().read());
    EXPECT_EQ(keys::trafficCounterType().read(), T::week);
    EXPECT_EQ(keys::reportCounterType().read(), T::todayAll);
    EXPECT_EQ(periods, (std::vector<TrafficCounterPeriods>{{T::session, T::liveMonitor},
                                                           {T::session, T::liveMonitor},
                                                           {T::week, T::liveMonitor},
                                                           {T::week, T::todayAll}}));
}

TEST_F(UiStatusModelTest, TrafficViewAndLocalTrafficAndPrivateMode) {
    model->setTrafficView(TrafficViewType::bandwidthCombined);
    EXPECT_EQ(keys::trafficViewType().read(), TrafficViewType::bandwidthCombined);
    model->setShowLocalTraffic(true);  // published only, not stored
    EXPECT_FALSE(keys::showLocalTraffic().read());
    // The other direction: a write to the key reaches the model at once, without a drain.
    keys::privateMode().write(true);
    EXPECT_TRUE(model->privateMode().get());
}

// The bar and the text are set one after the other, and the presentation model sees neither until
// the queue runs; by then both are in place. Hiding the bar switches the name filter off the same
// way.
TEST_F(UiStatusModelTest, SearchStateReachesThePresentationModelOnALaterTurn) {
    model->setSearchBarDisplayed(true);
    model->setSearchText("mail");
    EXPECT_FALSE(presentation->nameFilterEnabled());
    main->drain();
    EXPECT_TRUE(presentation->nameFilterEnabled());
    EXPECT_EQ(presentation->nameFilterText(), "mail");
    model->hideSearchBar();
    main->drain();
    EXPECT_FALSE(presentation->nameFilterEnabled());
}

// Only a lowercase f with the command key is taken. A capital F, an f alone, a key without
// characters and any other letter in the table are left for someone else to handle.
TEST_F(UiStatusModelTest, SearchShortcut) {
    struct Case {
        std::string characters;
        bool command;
        bool consumed;
    };
    const Case cases[] = {{"f", true, true}, {"F", true, false}, {"f", false, false}, {"", true, false},
                          {"g", true, false}};
    for (const Case& c : cases) {
        // The bar is hidden first, so that its state afterwards tells whether this key opened it.
        model->hideSearchBar();
        EXPECT_EQ(model->handleKeyDown(c.characters, c.command), c.consumed) << c.characters << c.command;
        EXPECT_EQ(model->searchBarDisplayed().get(), c.consumed);
    }
    EXPECT_TRUE(model->handleKeyDown("f", true));  // shown already: consumed, nothing else
    EXPECT_TRUE(model->searchBarDisplayed().get());
}

TEST_F(UiStatusModelTest, SchedulerButtonIsRecomputedOnEveryStatus) {
    std::vector<SchedulerButtonState> states;
    subscriptions.push_back(model->schedulerButton().publisher().sink([&](auto s) { states.push_back(s); }));
    ActivationStatus s = status(false);
    s.schedulerStatus = SchedulerStatus::active;
    model->setActivationStatus(s);
    model->setActivationStatus(s);
    // One state on subscribing and one for each of the two statuses, although the second status
    // equals the first. A subscriber must expect repeats.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states.back().visible);
    EXPECT_EQ(states.back().icon.style, ClockStyle::filled);
    s.schedulerStatus = SchedulerStatus::resume;
    model->setActivationStatus(s);
    EXPECT_FALSE(model->schedulerButton().get().visible);
    EXPECT_EQ(model->schedulerButton().get().tooltip, "");
}

TEST_F(UiStatusModelTest, RelativeTimeOnTheProcessClock) {
    // The model measures against this same manual clock, which stands still during the test. Half
    // a second ago is still "Now", and 120 seconds make 2 minutes.
    const Date now = time->now();
    EXPECT_EQ(model->relativeTimeText(now - 0.5), "Now");
    EXPECT_EQ(model->relativeTimeText(now - 120), "2 min. ago");
}

// A process path is data: the file manager gets it whole, spaces, quotes and all.
TEST_F(UiStatusModelTest, RevealHandsTheExactPathToTheFileManager) {
    const std::string path = "/opt/My App/it's \"here\"; $(id)/run me";
    // The path holds characters a shell would split or expand. A single entry equal to the whole
    // string shows that nothing is quoted, cut or escaped on the way.
    model->revealInFinder(path);
    EXPECT_EQ(revealed, std::vector<std::string>{path});
}

// This one is passed on directly: no drain is needed, unlike for the sort order and the search.
TEST_F(UiStatusModelTest, PresentedReachesThePresentationModel) {
    model->setPresented(true);
    EXPECT_TRUE(model->presented());
    EXPECT_TRUE(presentation->presented());
    model->setPresented(false);
    EXPECT_FALSE(presentation->presented());
}

}  // namespace
}  // namespace kestovar::ui
