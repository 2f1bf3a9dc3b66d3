/*
 * Drives an ActivationController with schedules, user requests, network snapshots, settings and
 * clock changes, and checks the statuses it publishes, the per-network overrides it stores and the
 * timers it arms. Published statuses gather in `statuses`, and the tests mostly read the newest
 * through last(). Inputs are queued work, so a test drains the queue or advances the clock before
 * it looks. Schedule adds a running forced-on period as its starting point, and SystemZone swaps
 * in the system calendar to test a time zone change.
 */
#include <thread>

#include "ActivationTestSupport.h"
#include "app/activation/PresentationModelStates.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/profiles/Application.h"
#include "app/profiles/ProfileNames.h"
#include "platform/defaults/UserDefaults.h"

namespace kestovar::testing {
namespace {

using Source = ActivationStatus::StatusChangeSource;

// The third value marks a metered network. Left to the automatic decision, the cafe turns the
// filter on and home leaves it off, so a test picks the one whose own decision differs from the
// result it expects.
const NetworkSpec kMeteredCafe{"Cafe", true, true};
const NetworkSpec kHome{"Home", true, false};

class Controller : public ActivationFixture {
protected:
    // Replaces the whole dictionary, so earlier overrides are lost. The key is the snapshot's
    // hash, the same one activationOverride() is asked with.
    void storeOverride(const NetworkServicesDictionary& snapshot, bool value) {
        UserDefaults::standard().set("ActivationOverrides", PlistDictionary{{snapshot.hashString(), value}});
    }
    // The fixture's clock, not the real one: period bounds built from it move with advance().
    Date now() const { return clock->now(); }
};

// The inputs sent before the snapshot are kept, not lost: the single status that follows has the
// filter on, although home alone would leave it off.
TEST_F(Controller, NothingIsPublishedUntilANetworkSnapshotArrives) {
    makeController();
    sendSchedule(outsidePeriods());
    sendUser(UserActivationRequest{});
    sendUser(volatileRequest(true));
    setBoolSetting("AlwaysOn", true);
    setBoolSetting("EnableScheduledActivation", true);
    drain();
    EXPECT_TRUE(statuses.empty());
    sendNetwork(networkSnapshot(kHome));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(last().globalFilter);
}

// networkServicesChanged() is the debounced way in. After 0.3 + 0.3 s the first snapshot is 0.6 s
// old but the second only 0.3 s, and nothing is out yet; 0.2 s more makes 0.5 s and publishes
// home.
TEST_F(Controller, SnapshotsSettleForTheDebounceTimeAndOnlyTheLastOneCounts) {
    makeController();
    sendSchedule(outsidePeriods());
    sendUser(UserActivationRequest{});
    controller->networkServicesChanged(networkSnapshot(kMeteredCafe));
    advance(0.3);
    controller->networkServicesChanged(networkSnapshot(kHome));
    advance(0.3);
    EXPECT_TRUE(statuses.empty()) << "the second snapshot restarted the wait";
    advance(0.2);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_FALSE(last().globalFilter);
    EXPECT_EQ(last().primaryInterfaceFullDisplayName, "Wi-Fi - Home");
}

// setNetworkServices() skips the wait and also drops the cafe snapshot still waiting. The last
// advance covers a full debounce time, in which that snapshot would otherwise have landed and
// added a second status.
TEST_F(Controller, ASettledSnapshotCountsAtOnceAndOvertakesOneStillWaiting) {
    makeController();
    sendSchedule(outsidePeriods());
    sendUser(UserActivationRequest{});
    controller->networkServicesChanged(networkSnapshot(kMeteredCafe));
    controller->setNetworkServices(networkSnapshot(kHome));
    drain();
    ASSERT_EQ(statuses.size(), 1u) << "no second wait";
    EXPECT_EQ(last().primaryInterfaceFullDisplayName, "Wi-Fi - Home");
    advance(ActivationController::networkDebounceSeconds);
    EXPECT_EQ(statuses.size(), 1u) << "the older snapshot never lands";
}

// Each layer overrides the ones listed before it: automatic decision,
// per-network override, request not remembered, "AlwaysOn", an active
// scheduled period, the remembered request (held back while "AlwaysOn").
struct PrecedenceCase {
    const char* name;
    bool metered = false;
    // The override stored for this network before the controller starts; empty stores none, which
    // differs from a stored false.
    std::optional<bool> stored;
    // Goes into the request as globalFilterVolatile, while `remembered` goes in as globalFilter.
    std::optional<bool> volatileRequest;
    bool alwaysOn = false;
    bool scheduleEnabled = false;
    std::optional<bool> period;  // inside a forced-on (true) or forced-off (false) period
    std::optional<bool> remembered;
    bool expectOn = false;
    Source expectSource = Source::automatic;
    SchedulerStatus expectScheduler = SchedulerStatus::disabled;
};

TEST_F(Controller, GlobalFilterFollowsItsPrecedence) {
    // Most rows set a layer against a lower one that says the opposite, so the result shows which
    // won. In "volatile over override" the stored true loses to the volatile false, giving off
    // with an external source. A period counts only with the schedule enabled, so rows with a
    // period set both.
    const PrecedenceCase cases[] = {
        {"expensive network", true, {}, {}, false, false, {}, {}, true, Source::automatic},
        {"ordinary network", false, {}, {}, false, false, {}, {}, false, Source::automatic},
        {"override off on expensive", true, false, {}, false, false, {}, {}, false, Source::automatic},
        {"override on on ordinary", false, true, {}, false, false, {}, {}, true, Source::automatic},
        {"volatile over override", false, true, false, false, false, {}, {}, false, Source::external},
        {"always on over volatile", false, {}, false, true, false, {}, {}, true, Source::external},
        {"schedule enabled, no period", true, {}, {}, false, true, {}, {}, true, Source::automatic,
         SchedulerStatus::inactive},
        {"forced off over always on", false, {}, {}, true, true, false, {}, false, Source::external,
         SchedulerStatus::active},
        {"forced on over volatile", false, {}, false, false, true, true, {}, true, Source::external,
         SchedulerStatus::active},
        {"remembered over period", false, {}, {}, false, true, true, false, false, Source::manual,
         SchedulerStatus::active},
        {"remembered held by always on", false, {}, {}, true, false, {}, false, true, Source::external},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the settings and overrides of the previous row; it has to come before
        // storeOverride() and the settings below, or it would wipe them too.
        UserDefaults::standard().removePersistentDomain();
        statuses.clear();
        const auto snapshot = networkSnapshot({"Net", true, c.metered});
        if (c.stored) storeOverride(snapshot, *c.stored);
        // Settings are written before the controller exists, so they are part of its starting
        // state and not a change it reacts to.
        setBoolSetting("AlwaysOn", c.alwaysOn);
        setBoolSetting("EnableScheduledActivation", c.scheduleEnabled);
        makeController();
        sendSchedule(c.period ? insidePeriod(*c.period, now() - 3600, now() + 3600) : outsidePeriods());
        UserActivationRequest request;
        request.globalFilterVolatile = c.volatileRequest;
        request.globalFilter = c.remembered;
        sendUser(request);
        // The snapshot goes last: nothing is published before it, so exactly one status carries
        // the whole combination.
        sendNetwork(snapshot);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(last().globalFilter, c.expectOn);
        EXPECT_EQ(last().changeSource, c.expectSource);
        EXPECT_EQ(last().schedulerStatus, c.expectScheduler);
        // The subscription ends first so that teardown adds no status, and the drain finishes
        // queued work before the next row builds its own controller.
        statusSubscription.cancel();
        controller.reset();
        drain();
    }
}

// While "AlwaysOn" is set, the remembered off is held back and not stored. Switching the setting
// off lets it through as if just made: the source is manual and the override is written for the
// cafe.
TEST_F(Controller, AlwaysOnHoldsTheRememberedRequestUntilItIsSwitchedOff) {
    setBoolSetting("AlwaysOn", true);
    makeController();
    const auto cafe = networkSnapshot(kMeteredCafe);
    sendStartingInputs(cafe);
    sendUser(filterRequest(false));
    EXPECT_TRUE(last().globalFilter);
    EXPECT_EQ(last().changeSource, Source::external);
    // EXPECT_FALSE on the optional means that no entry exists; a stored off is checked with
    // EXPECT_EQ(..., false), as at the end of this test.
    EXPECT_FALSE(controller->activationOverride(cafe.hashString()));
    sendSchedule(outsidePeriods());
    EXPECT_TRUE(last().globalFilter) << "still held";

    setBoolSetting("AlwaysOn", false);
    drain();
    EXPECT_FALSE(last().globalFilter);
    EXPECT_EQ(last().changeSource, Source::manual);
    EXPECT_EQ(controller->activationOverride(cafe.hashString()), false);
}

// Follows two networks with separate entries. The cafe goes from automatic on to a stored off and
// then a stored on; home starts from its own automatic off, and storing its choice leaves the
// cafe's entry as it was.
TEST_F(Controller, RememberedChoicesAreStoredPerNetwork) {
    makeController();
    const auto cafe = networkSnapshot(kMeteredCafe);
    const auto home = networkSnapshot(kHome);
    sendStartingInputs(cafe);
    EXPECT_TRUE(last().globalFilter);

    sendUser(filterRequest(false));
    EXPECT_FALSE(last().globalFilter);
    EXPECT_EQ(last().changeSource, Source::manual);
    EXPECT_EQ(controller->activationOverride(cafe.hashString()), false);
    // Any new input brings a recomputation. The filter stays off, now because of the stored
    // override and no longer because of the request itself, so the source turns from manual to
    // automatic.
    sendSchedule(outsidePeriods());
    EXPECT_FALSE(last().globalFilter);
    EXPECT_EQ(last().changeSource, Source::automatic);

    sendUser(filterRequest(true));
    EXPECT_EQ(controller->activationOverride(cafe.hashString()), true) << "on replaces off";

    sendNetwork(home);
    EXPECT_FALSE(last().globalFilter) << "another network, its own decision";
    sendUser(filterRequest(true));
    EXPECT_EQ(controller->activationOverride(home.hashString()), true);
    EXPECT_EQ(controller->activationOverride(cafe.hashString()), true);

    sendNetwork(cafe);
    EXPECT_TRUE(last().globalFilter);
}

// Home is off by its own decision, so a stored off says nothing new. Choosing off again removes
// the entry, and the result stays off without it.
TEST_F(Controller, AChoiceEqualToTheAutomaticDecisionDropsARedundantEntry) {
    const auto home = networkSnapshot(kHome);
    storeOverride(home, false);
    makeController();
    sendStartingInputs(home);
    sendUser(filterRequest(false));
    EXPECT_FALSE(controller->activationOverride(home.hashString()));
    sendSchedule(outsidePeriods());
    EXPECT_FALSE(last().globalFilter);
}

// Tests the settings class without a controller. A value that is not a boolean reads as no
// override, yet saving or removing another key leaves it in place.
TEST_F(Controller, OverridesOfAnUnexpectedKindReadAsNoneAndLoseNothingElse) {
    const ActivationSettings settings;
    UserDefaults::standard().set("ActivationOverrides",
                                 PlistDictionary{{"odd", PlistValue("yes")}, {"kept", PlistValue(true)}});
    EXPECT_FALSE(settings.activationOverride("odd"));
    EXPECT_EQ(settings.activationOverride("kept"), true);
    settings.saveActivationOverride("new", false);
    EXPECT_EQ(setting("ActivationOverrides"),
              PlistValue(PlistDictionary{{"odd", PlistValue("yes")}, {"kept", true}, {"new", false}}));
    // The first removal finds the entry and answers true; the second has nothing left to remove.
    EXPECT_TRUE(settings.removeActivationOverride("kept"));
    EXPECT_FALSE(settings.removeActivationOverride("kept"));

    UserDefaults::standard().set("ActivationOverrides", PlistValue("not a dictionary"));
    EXPECT_FALSE(settings.activationOverride("new"));
    EXPECT_FALSE(settings.removeActivationOverride("new"));
    EXPECT_EQ(setting("ActivationOverrides"), PlistValue("not a dictionary")) << "a removal leaves it alone";
    // With no dictionary to add to, saving starts a new one in place of the text, unlike the
    // removal above.
    settings.saveActivationOverride("new", true);
    EXPECT_EQ(setting("ActivationOverrides"), PlistValue(PlistDictionary{{"new", true}}));
}

// The counterpart of dropping a redundant entry. The cafe's own decision is on, so off is a real
// override. The second press must be compared with that decision and not with the current state,
// which is already off because of the stored entry; otherwise the entry would go and the filter
// would come back on.
TEST_F(Controller, PressingOffAgainKeepsTheStoredOff) {
    makeController();
    const auto cafe = networkSnapshot(kMeteredCafe);
    sendStartingInputs(cafe);
    sendUser(filterRequest(false));
    ASSERT_EQ(controller->activationOverride(cafe.hashString()), false);

    sendUser(filterRequest(false));
    EXPECT_FALSE(last().globalFilter);
    EXPECT_EQ(controller->activationOverride(cafe.hashString()), false);
    sendSchedule(outsidePeriods());
    EXPECT_FALSE(last().globalFilter) << "the user's off stays remembered on this network";
}

// With no primary interface the choice cannot be stored under a network, so the controller keeps
// it only while this environment lasts. It survives a new schedule input, but going home and then
// offline again does not bring it back.
TEST_F(Controller, AChoiceWithoutAPrimaryInterfaceHoldsWhileThatEnvironmentLasts) {
    makeController();
    const auto offline = offlineSnapshot();
    sendStartingInputs(offline);
    EXPECT_FALSE(last().globalFilter);

    sendUser(filterRequest(true));
    EXPECT_TRUE(last().globalFilter);
    sendSchedule(outsidePeriods());
    EXPECT_TRUE(last().globalFilter) << "not reverted by the next input";
    EXPECT_EQ(last().changeSource, Source::automatic);
    EXPECT_FALSE(controller->activationOverride(offline.hashString())) << "nothing stored without a network";

    sendNetwork(networkSnapshot(kHome));
    EXPECT_FALSE(last().globalFilter);
    sendNetwork(offline);
    EXPECT_FALSE(last().globalFilter) << "forgotten once the environment changed";
}

// Starts inside a forced-on period that began an hour ago and has an hour to run. Home alone would
// leave the filter off, so a filter that is on shows the period at work.
class Schedule : public Controller {
protected:
    void SetUp() override {
        Controller::SetUp();
        setBoolSetting("EnableScheduledActivation", true);
        makeController();
        period = insidePeriod(true, now() - 3600, now() + 3600);
        sendSchedule(period);
        sendUser(UserActivationRequest{});
        sendNetwork(networkSnapshot(kHome));
        // Checked here so that a test failing later does so because of its own steps and not a
        // wrong start.
        ASSERT_EQ(last().schedulerStatus, SchedulerStatus::active);
        ASSERT_TRUE(last().globalFilter);
    }
    // Kept so that a test can send the same bounds again, which stands for the period still
    // running.
    SchedulerRequest period;
};

// The suspension belongs to one period. It outlives a repeated schedule and a changed snapshot of
// the same network, is gone once the period is over, and does not touch the next period.
TEST_F(Schedule, TheSchedulerButtonSuspendsThePeriodUntilItEnds) {
    sendUser(schedulerButton());
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::suspended);
    EXPECT_FALSE(last().globalFilter) << "back to the network's decision";
    EXPECT_EQ(last().changeSource, Source::manual);

    sendSchedule(period);
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::suspended);
    EXPECT_FALSE(last().globalFilter);
    sendNetwork(networkSnapshot({"Home", true, false, "wlan1"}));
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::suspended) << "still the same period";

    // One hour brings the clock exactly to the end of the period set up an hour ahead.
    advance(3600);
    sendSchedule(outsidePeriods(now() + 7200, now() + 9000));
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::inactive);
    sendSchedule(insidePeriod(true, now(), now() + 1800));
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::active) << "a new period is not suspended";
    EXPECT_TRUE(last().globalFilter);
}

// The button works as a toggle. The same period is sent after each press, to show that a repeated
// schedule undoes neither the suspension nor its end.
TEST_F(Schedule, TheButtonAgainEndsTheSuspension) {
    sendUser(schedulerButton());
    sendSchedule(period);
    ASSERT_EQ(last().schedulerStatus, SchedulerStatus::suspended);
    sendUser(schedulerButton());
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::active);
    EXPECT_TRUE(last().globalFilter);
    sendSchedule(period);
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::active);
}

// An explicit off has the same effect on the period as the scheduler button; without the
// suspension, the repeated schedule would force the filter on again.
TEST_F(Schedule, AnOnOffRequestDuringAPeriodSuspendsIt) {
    sendUser(filterRequest(false));
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::suspended);
    EXPECT_FALSE(last().globalFilter);
    EXPECT_EQ(last().changeSource, Source::manual);
    sendSchedule(period);
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::suspended);
    EXPECT_FALSE(last().globalFilter);
}

// The clock has reached the period's end, but the schedule still reports the old period. The
// status is active again, so the suspension ends by its own time and does not wait for a report of
// being outside.
TEST_F(Schedule, ASuspensionEndsWithItsPeriodEvenBeforeTheScheduleSaysSo) {
    sendUser(schedulerButton());
    advance(3600);
    sendSchedule(period);
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::active);
}

// The period itself does not change here. Switching the schedule off and on is enough to lose the
// suspension, so the period counts again.
TEST_F(Schedule, DisablingTheScheduleForgetsTheSuspension) {
    sendUser(schedulerButton());
    setBoolSetting("EnableScheduledActivation", false);
    drain();
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::disabled);
    setBoolSetting("EnableScheduledActivation", true);
    drain();
    EXPECT_EQ(last().schedulerStatus, SchedulerStatus::active);
}

// The cafe alone would turn the filter on, so off comes from the period. The period also names a
// profile, which is loaded and must be found in the store under the group of automatic profiles.
TEST_F(Controller, AForcedOffPeriodWithAProfileLoadsThatProfile) {
    setBoolSetting("EnableScheduledActivation", true);
    makeController();
    sendSchedule(insidePeriod(false, now() - 60, now() + 60, "Evening"));
    sendUser(UserActivationRequest{});
    sendNetwork(networkSnapshot(kMeteredCafe));
    EXPECT_FALSE(last().globalFilter);
    EXPECT_EQ(last().profileActivation, ProfileActivation::automatic);
    EXPECT_TRUE(last().schedulerForcesProfile);
    EXPECT_EQ(last().profileName, "Evening");
    EXPECT_EQ(last().scheduledPeriodType, scheduling::ActivationType::forcedOff);
    const auto evening = findProfile("Evening");
    ASSERT_TRUE(evening);
    EXPECT_EQ(last().profileId, evening->profileId);
    std::optional<ProfileItem> autoGroup;
    // The group is copied out of the session so that its row can be compared after the session's
    // work is done.
    store->performAndWait([&](StoreSession& s) { autoGroup = ProfileItem::find(autoProfilesName, s); });
    ASSERT_TRUE(autoGroup);
    EXPECT_EQ(evening->parentRowId, autoGroup->rowId);
}

// Without a "ManualProfileId" setting, manual mode falls back to the profile stored as
// noProfileName, which is shown as "Default".
TEST_F(Controller, ManualModeWithoutAnIdLoadsTheDefaultProfile) {
    setIntSetting("ProfileType", 2);
    makeController();
    sendStartingInputs(networkSnapshot(kHome));
    EXPECT_EQ(last().profileActivation, ProfileActivation::manual);
    EXPECT_EQ(last().profileName, noProfileName);
    EXPECT_EQ(last().localizedProfileName, "Default");
    EXPECT_EQ(last().changeSource, Source::automatic);
}

// Picking a profile also writes its id to "ManualProfileId". A later request without an id still
// gives "Work", this time read from the setting, so the source is automatic.
TEST_F(Controller, ManualModeRemembersTheChosenProfile) {
    setIntSetting("ProfileType", 2);
    makeController();
    // The edit changes nothing; it is there so that the profile exists and can be looked up.
    editProfile("Work", [](Profile&) {});
    const auto work = findProfile("Work");
    ASSERT_TRUE(work);
    sendStartingInputs(networkSnapshot(kHome));
    UserActivationRequest pick;
    pick.profileId = work->profileId;
    sendUser(pick);
    EXPECT_EQ(last().profileName, "Work");
    EXPECT_EQ(last().changeSource, Source::manual);
    EXPECT_EQ(setting("ManualProfileId"), PlistValue(work->profileId));

    UserActivationRequest reset;
    reset.resetLive = true;
    sendUser(reset);
    EXPECT_EQ(last().profileName, "Work") << "taken from the setting";
    EXPECT_EQ(last().changeSource, Source::automatic);
}

// In the manual profile mode too, a switch from outside or "AlwaysOn" is not
// the automatic rules' doing: its source says so, and no notice announces it.
TEST_F(Controller, ManualModeKeepsTheSourceOfASwitchFromOutside) {
    setIntSetting("ProfileType", 2);
    makeController();
    sendStartingInputs(networkSnapshot(kHome));
    EXPECT_EQ(last().changeSource, Source::automatic);
    sendUser(volatileRequest(true));
    EXPECT_TRUE(last().globalFilter);
    EXPECT_EQ(last().changeSource, Source::external);
    sendUser(volatileRequest(false));
    EXPECT_FALSE(last().globalFilter);
    EXPECT_EQ(last().changeSource, Source::external);
    // An empty request withdraws the volatile one, so that the next result comes from "AlwaysOn"
    // alone.
    sendUser(UserActivationRequest{});
    setBoolSetting("AlwaysOn", true);
    drain();
    EXPECT_TRUE(last().globalFilter);
    EXPECT_EQ(last().changeSource, Source::external);
}

// The thresholds are shares of the limit: 0.9 of 1000000000 gives 900000000, and 0.75 gives the
// warning at 750000000. The reached marks come from the profile's flags, of which only the
// warning's is set. A daily reset makes the period run from midnight to midnight, and the limit
// timer is armed for its end.
TEST_F(Controller, LimitsComeFromTheProfile) {
    makeController();
    editProfile(noProfileName, [](Profile& p) {
        p.flags = Profile::limitsTrafficFlag | Profile::warningReachedFlag;
        p.trafficLimit = 1000000000;
        p.trafficLimitThreshold = 0.9;
        p.trafficLimitWarningThreshold = 0.75;
        p.trafficLimitAction = 5;
        p.trafficLimitWarningAction = 1;
        p.trafficLimitResetType = 1;  // daily
    });
    sendStartingInputs(networkSnapshot(kHome));
    const auto& s = last();
    EXPECT_EQ(s.trafficLimit, 1000000000);
    EXPECT_EQ(s.limitThreshold, 900000000);
    EXPECT_EQ(s.limitWarning, 750000000);
    EXPECT_EQ(s.limitThresholdAction, TrafficLimitAction::none) << "an unknown action reads as none";
    EXPECT_EQ(s.limitWarningAction, TrafficLimitAction::notify);
    EXPECT_TRUE(s.limitWarningReached);
    EXPECT_FALSE(s.limitThresholdReached);
    const Date midnight = calendar->startOfTomorrow(now());
    ASSERT_TRUE(s.limitDateInterval);
    EXPECT_EQ(s.limitDateInterval->start, calendar->startOfDay(now()));
    EXPECT_EQ(s.limitDateInterval->end, midnight);
    EXPECT_EQ(controller->trafficLimitDate(), midnight);
}

// When the daily period runs out, the next one starts exactly where it ended, and the timer moves
// on to the following midnight.
TEST_F(Controller, TheLimitTimerRecomputesAtTheEndOfThePeriod) {
    makeController();
    editProfile(noProfileName, [](Profile& p) {
        p.flags = Profile::limitsTrafficFlag;
        p.trafficLimitResetType = 1;
    });
    sendStartingInputs(networkSnapshot(kHome));
    ASSERT_TRUE(last().limitDateInterval);
    const Date end = last().limitDateInterval->end;
    const size_t before = statuses.size();
    advance(end - now());
    // At least one more, not exactly one: the day timer is due at the same midnight as the limit
    // timer, and both can recompute.
    EXPECT_GE(statuses.size(), before + 1);
    EXPECT_EQ(last().limitDateInterval->start, end);
    EXPECT_EQ(controller->trafficLimitDate(), calendar->startOfTomorrow(end));
}

TEST_F(Controller, AProfileWithoutAPeriodLeavesNoLimitTimer) {
    makeController();
    editProfile(noProfileName, [](Profile& p) {
        p.flags = Profile::limitsTrafficFlag;
        p.trafficLimitResetType = 1;
    });
    sendStartingInputs(networkSnapshot(kHome));
    // The timer has to exist first, or its absence at the end would prove nothing.
    ASSERT_TRUE(controller->trafficLimitDate());
    // Never reset, counted from a reset that lies beyond any end: no period.
    editProfile(noProfileName, [](Profile& p) {
        p.trafficLimitResetType = 0;
        p.resetDate = Date::distantFuture() + 86400;
    });
    // The profile was edited directly in the store, with no input sent, so the test asks for the
    // recomputation itself.
    controller->refreshActivation(true);
    drain();
    // The limit remains although its period is gone: the two fields are independent.
    ASSERT_TRUE(last().trafficLimit);
    EXPECT_FALSE(last().limitDateInterval);
    EXPECT_FALSE(controller->trafficLimitDate()) << "the old period's timer is gone";
}

// The profile has no limitsTrafficFlag here, so the limit fields are absent rather than zero and
// no timer is armed.
TEST_F(Controller, WithoutLimitsTheLimitFieldsAreEmpty) {
    makeController();
    sendStartingInputs(networkSnapshot(kHome));
    EXPECT_FALSE(last().trafficLimit);
    EXPECT_FALSE(last().limitThreshold);
    EXPECT_FALSE(last().limitDateInterval);
    EXPECT_EQ(last().profileName, noProfileName);
    EXPECT_FALSE(controller->trafficLimitDate());
}

// The day timer is armed as soon as the controller is made, before any input. With no limit in the
// profile it is alone at midnight, so exactly one status is added.
TEST_F(Controller, MidnightRecomputesAndArmsTheNextDay) {
    makeController();
    const Date midnight = calendar->startOfTomorrow(now());
    EXPECT_EQ(controller->dayChangeDate(), midnight);
    sendStartingInputs(networkSnapshot(kHome));
    const size_t before = statuses.size();
    advance(midnight - now());
    EXPECT_EQ(statuses.size(), before + 1);
    EXPECT_EQ(controller->dayChangeDate(), calendar->startOfTomorrow(midnight));
}

// Sets the clock back three days. The timer was armed for a midnight that is now days away, so the
// notification must both recompute and arm the midnight that follows the new time.
TEST_F(Controller, AClockStepReArmsTheDayTimer) {
    makeController();
    sendStartingInputs(networkSnapshot(kHome));
    const size_t before = statuses.size();
    clock->setNow(now() - 3 * 86400);
    notifications.post(kSystemClockDidChangeNotification);
    drain();
    EXPECT_EQ(statuses.size(), before + 1);
    EXPECT_EQ(controller->dayChangeDate(), calendar->startOfTomorrow(now()));
}

// Statuses are compared as whole values, so a field that changed on each recomputation would show
// here. The reset mark has to last through repeated inputs and goes when the filter turns on.
TEST_F(Controller, TwoRecomputationsWithoutChangePublishEqualStatuses) {
    makeController();
    sendStartingInputs(networkSnapshot(kHome));
    UserActivationRequest reset;
    reset.resetLive = true;
    sendUser(reset);
    EXPECT_TRUE(last().liveMonitorReset);
    sendSchedule(outsidePeriods());
    sendSchedule(outsidePeriods());
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[statuses.size() - 1], statuses[statuses.size() - 2]);
    EXPECT_TRUE(last().liveMonitorReset) << "kept while the filter stays as it was";
    sendUser(filterRequest(true));
    EXPECT_FALSE(last().liveMonitorReset) << "a new on/off phase";
}

TEST_F(Controller, FilterUsedOnceIsSetWhenFilteringIsOn) {
    makeController();
    sendStartingInputs(networkSnapshot(kHome));
    // Absent and non-boolean values both count as false here, so the check does not require the
    // setting to exist.
    EXPECT_FALSE(setting("FilterUsedOnce").value_or(PlistValue(false)).boolValue().value_or(false));
    sendNetwork(networkSnapshot(kMeteredCafe));
    EXPECT_EQ(setting("FilterUsedOnce"), PlistValue(true));
}

// The period is already running but has no effect until the schedule is enabled. Enabling it from
// another thread turns the filter on, which in turn writes "FilterUsedOnce"; the observer notes
// the thread it runs on as the writer's.
TEST_F(Controller, SettingsWrittenOffTheMainQueueAreHandledOnIt) {
    makeController();
    sendSchedule(insidePeriod(true, now() - 60, now() + 60));
    sendUser(UserActivationRequest{});
    sendNetwork(networkSnapshot(kHome));
    ASSERT_FALSE(last().globalFilter);

    std::optional<std::thread::id> writer;
    auto observation = UserDefaults::standard().observe("FilterUsedOnce", [&](const std::optional<PlistValue>& v) {
        if (v && v->boolValue() == true) writer = std::this_thread::get_id();
    });
    // Joined before the drain, so the setting is already written and only the controller's
    // handling of it is left to run.
    std::thread([] { setBoolSetting("EnableScheduledActivation", true); }).join();
    drain();
    EXPECT_TRUE(last().globalFilter);
    ASSERT_TRUE(writer);
    EXPECT_EQ(*writer, std::this_thread::get_id()) << "written on the main queue, which this thread drains";
}

// The first visit to home makes its profile from the live states and applies nothing. After a
// change to the cafe, the return loads home's saved states, in which the mail application is still
// off.
TEST_F(Controller, LoadedStatesGoToThePresentationModel) {
    ExtendedAppState mail;
    mail.enabled = false;
    mail.userTouched = true;
    states->live = {{"com.example.mail", mail}};
    ASSERT_FALSE(store->edit([](StoreSession& s) {
        Application::record("com.example.mail", "/apps/Mail", "Mail", "", true, false, s);
    }));
    setIntSetting("ProfileType", 1);
    makeController();
    sendStartingInputs(networkSnapshot(kHome));
    EXPECT_TRUE(states->applied.empty()) << "a new profile starts from the live states";
    sendNetwork(networkSnapshot(kMeteredCafe));
    sendNetwork(networkSnapshot(kHome));
    ASSERT_FALSE(states->applied.empty());
    EXPECT_FALSE(states->applied.back().at("com.example.mail").enabled);
}

// The "Allow" of an "Application blocked" notice reaches the live tree the way
// the application controller passes it on; the profile must keep it as it keeps
// the list's check box, or the next reload of the profile blocks the application again.
TEST_F(Controller, AnApplicationAllowedFromANoticeStaysAllowedWhenItsProfileReloads) {
    // The model is read on its own queue: enabled() goes there with syncResult(), and each flush()
    // waits for earlier work before a check.
    const auto modelQueue = DispatchQueue::make("test.activation.allow");
    const auto model = PresentationAppTreeModel::make(modelQueue, std::make_shared<PresentationRootBundle>());
    const auto enabled = [&] { return modelQueue->syncResult([&] { return model->bundleMap.at("game")->enabled(); }); };
    ASSERT_FALSE(store->edit([](StoreSession& s) {
        Application::record("game", "/apps/game", "Game", "", true, false, s);
    }));
    model->apply(std::make_shared<const SerializedUpdate>(
        SerializedUpdate::UpdateType::new_,
        XPCPayload::appBundle("__RootBundle", std::make_shared<PresentationBundle>("id.game", "game", "Game",
                                                                                  "/apps/game", "", true, false))));
    modelQueue->flush();
    ASSERT_FALSE(enabled()) << "an application nobody chose for is blocked";

    setIntSetting("ProfileType", 1);
    // The environment is filled in by hand so that the controller works on the real
    // PresentationModelStates over the live tree; the clock, store and timers are still the
    // fixture's.
    ActivationController::Environment env;
    env.store = store;
    env.clock = clock;
    env.calendar = calendar;
    env.notifications = &notifications;
    env.timerQueue = timerQueue;
    controller = ActivationController::make(std::make_shared<PresentationModelStates>(model), env);
    statusSubscription = controller->status().sink([this](const ActivationStatus& s) { statuses.push_back(s); });
    sendStartingInputs(networkSnapshot(kHome));
    ASSERT_EQ(last().profileName, "Home");

    model->setBundleEnabled("game", true);
    // The choice must be in the tree before the network changes, because the checks below expect
    // the profile to have kept it by then.
    modelQueue->flush();
    ASSERT_TRUE(enabled());
    // Leaving for the cafe and coming back makes the "Home" profile load again, which is where a
    // choice the profile had not kept would be lost.
    sendNetwork(networkSnapshot(kMeteredCafe));
    sendNetwork(networkSnapshot(kHome));
    ASSERT_EQ(last().profileName, "Home");
    EXPECT_TRUE(enabled()) << "the profile kept the notice's Allow";
    // The controller is a fixture member and would outlive this test's model and queue, so it is
    // let go here and the flush finishes the work it left.
    statusSubscription.cancel();
    controller.reset();
    modelQueue->flush();
}

}  // namespace
}  // namespace kestovar::testing

namespace kestovar::testing {
namespace {

// Uses the system calendar, whose day boundaries follow the process's time zone.
class SystemZone : public ActivationFixture {};

TEST_F(SystemZone, ATimeZoneChangeReArmsTheDayTimer) {
    ScopedTimeZone zone("Europe/Berlin");
    // Replaced before makeController(), so that the controller works with this calendar from the
    // start.
    calendar = Calendar::system();
    makeController();
    sendStartingInputs(networkSnapshot({"Home"}));
    // 2024-03-20 13:00 in Berlin: midnight is at 23:00 UTC.
    EXPECT_EQ(controller->dayChangeDate(), Date::sinceUnixEpoch(1710975600));
    const size_t before = statuses.size();
    // The clock stands still and only the zone changes: the same instant is 13:00 in Berlin and
    // 08:00 in New York, so the next midnight moves 5 hours later, by 18000 seconds.
    ScopedTimeZone::set("America/New_York");
    notifications.post(kSystemTimeZoneDidChangeNotification);
    drain();
    EXPECT_EQ(statuses.size(), before + 1);
    // 08:00 in New York (summer time since March 10): midnight is at 04:00 UTC.
    EXPECT_EQ(controller->dayChangeDate(), Date::sinceUnixEpoch(1710993600));
}

}  // namespace
}  // namespace kestovar::testing
