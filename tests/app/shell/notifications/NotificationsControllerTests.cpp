/*
 * Tests the controller's decisions with its services replaced by fakes and its clock by a manual
 * one. A test sends status, session, connection or blocked-access events into the controller and
 * then reads the icons, notifications and requests that came out of it. User answers are played in
 * through the fake poster. Part of the work travels through the main dispatch queue, which the rig
 * drains by hand, so a test drains before it looks at such results. Settings are shared by the
 * whole process, so each rig writes its starting values anew.
 */
#include "app/shell/notifications/NotificationsController.h"
#include "app/shell/notifications/NotificationTexts.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "platform/bundle/Localized.h"
#include "platform/dispatch/Clock.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/notifications/NotificationsFakes.h"

namespace kestovar::notifications_test {
namespace {

using State = NEConnectionMonitor::State;

// Automatic by default, the source for which the controller posts an activation notice. Tests
// about something else pass manual, so that switching the filter on leaves the list of posted
// notifications empty.
ActivationStatus filterStatus(bool on, ActivationStatus::StatusChangeSource source = ActivationStatus::StatusChangeSource::automatic) {
    ActivationStatus status;
    status.globalFilter = on;
    status.changeSource = source;
    return status;
}

struct ControllerRig {
    ControllerRig() {
        // Starting values for every test that uses this rig. A test that needs another value has
        // to write it after making the rig, or it would be overwritten here.
        keys::showAccessesInMenuBar().write(true);
        keys::soundType().write(0);
        keys::soundTimeout().write(-1);
        keys::soundEffect().write(std::nullopt);
        keys::profileType().write(ProfileType::none);
        NotificationsController::Services services;
        services.poster = poster;
        // Reads the member at each call, so a test can still change it once the controller exists.
        services.popoverShown = [this] { return popoverShown; };
        services.systemSleeping = sleeping;
        // Answers from the table before returning. The four entries are the name, the icon, the
        // parent's name and the parent's icon.
        services.bundleSummary = [this](const std::string& bundle, NotificationsController::BundleSummaryCompletion done) {
            const auto found = summaries.find(bundle);
            // A bundle missing from the table gets four empty answers, and the controller then
            // posts nothing for it.
            if (found == summaries.end()) return done(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            const auto& s = found->second;
            done(s[0], s[1], s[2], s[3]);
        };
        services.iconImage = [this](const std::string& reference) -> std::optional<NotificationImage> {
            // Kept so that a test can tell which of several icons was asked for.
            iconsAsked.push_back(reference);
            NotificationImage image;
            // The smallest consistent image: one pixel, with a rowstride equal to its four bytes
            // of data.
            image.width = image.height = 1;
            image.rowstride = 4;
            image.data = {1, 2, 3, 4};
            return image;
        };
        services.sound = sound;
        services.speech = speech;
        services.mainQueue = DispatchQueue::main();
        controller = NotificationsController::make(std::move(services));
        // Subscribed before a test sends its first event, so that what the event sets off is
        // recorded.
        controller->statusItemImage().sink([this](StatusItemIcon icon) { icons.push_back(icon); }).store(subscriptions);
        controller->changeGlobalFilterRequests().sink([this](bool on) { filterRequests.push_back(on); }).store(subscriptions);
        controller->changeAppStateRequests()
            .sink([this](const AppStateChange& change) { appRequests.push_back(change); })
            .store(subscriptions);
    }
    // Blocks still queued may refer to this rig. Running them here, while the members exist, also
    // keeps them out of the next test, which uses the same main queue.
    ~ControllerRig() { drain(); }
    void drain() {
        // Several rounds, so that work queued by one round can run in the next.
        for (int i = 0; i < 4; ++i) DispatchQueue::main()->drain();
    }
    // Drains before returning, so a test can look at the posted notifications right after the
    // call.
    void block(const std::string& bundle) {
        controller->blockedAccess(std::make_shared<RuleMatch>(MatchItem(), true, std::nullopt, bundle, FlowVerdict::block));
        drain();
    }
    // Filtering on, in a normal session, with the model set.
    void filterOn() {
        controller->setPresentationModel(std::make_shared<PresentModel>());
        // Manual, so no activation notice comes before the notification a test is waiting for.
        controller->activationStatusChanged(filterStatus(true, ActivationStatus::StatusChangeSource::manual));
    }

    // The first member, so the manual clock is in place before the controller is made and outlives
    // it.
    ScopedManualClock clock;
    // Shared with the controller: it posts into the same object that the test reads.
    std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
    std::shared_ptr<RecordingSound> sound = std::make_shared<RecordingSound>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    // Tests drain after each send, so that the controller has the new value before the next event.
    CurrentValueSubject<bool> sleeping{false};
    bool popoverShown = false;
    // Keyed by bundle. It starts empty, so a test has to add the bundles whose notifications it
    // wants to see.
    std::map<std::string, std::array<std::optional<std::string>, 4>> summaries;
    std::vector<std::string> iconsAsked;
    std::shared_ptr<NotificationsController> controller;
    std::vector<StatusItemIcon> icons;
    std::vector<bool> filterRequests;
    std::vector<AppStateChange> appRequests;
    // The last member, therefore destroyed first: the sinks are released before the controller and
    // before the lists they write to.
    std::vector<Cancellable> subscriptions;
};


// The icon follows the filter switch and the session; a broken connection
// shows the error icon over everything, a blocked access flashes.
struct IconCase {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits or
    // underscores.
    const char* name;
    // Works on the controller alone. The rig around it is new for each case, so no state passes
    // from one case to another.
    std::function<void(NotificationsController&)> steps;
    // Icons sent on the way there are not compared.
    StatusItemIcon last;
};

class StatusItemIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(StatusItemIconTest, LastIconSent) {
    ControllerRig rig;
    GetParam().steps(*rig.controller);
    rig.drain();
    // Calling back() on an empty list is undefined, so a controller that sent no icon has to stop
    // the test here.
    ASSERT_FALSE(rig.icons.empty());
    EXPECT_EQ(rig.icons.back(), GetParam().last);
}

SessionsStatus lockdownSession() {
    SessionsStatus session;
    session.filterMode = FilterMode::lockdown;
    return session;
}

// For the icon cases, which have the controller but not the rig and so cannot use its block().
std::shared_ptr<RuleMatch> blockedMatch(const std::string& bundle) {
    return std::make_shared<RuleMatch>(MatchItem(), true, std::nullopt, bundle, FlowVerdict::block);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusItemIconTest,
    ::testing::Values(
        IconCase{"filterOff", [](NotificationsController& c) { c.activationStatusChanged(filterStatus(false)); },
                 StatusItemIcon::disabled},
        IconCase{"filterOn", [](NotificationsController& c) { c.activationStatusChanged(filterStatus(true)); },
                 StatusItemIcon::normal},
        IconCase{"lockdownSession",
                 [](NotificationsController& c) {
                     c.activationStatusChanged(filterStatus(true));
                     // The status is the same as in filterOn, so it is the session that turns the
                     // normal icon into the lockdown one.
                     c.sessionStatusChanged(lockdownSession());
                 },
                 StatusItemIcon::lockdown},
        IconCase{"connectionLost",
                 [](NotificationsController& c) {
                     c.activationStatusChanged(filterStatus(true));
                     // The filter is still meant to be on, and the lost connection wins over that.
                     c.filterConnectionStatusChanged(State::invalidated);
                 },
                 StatusItemIcon::error},
        IconCase{"filterStoppedOutside",
                 [](NotificationsController& c) {
                     c.activationStatusChanged(filterStatus(true));
                     c.filterConnectionStatusChanged(State::stopped);
                 },
                 StatusItemIcon::error},
        IconCase{"errorOutlivesSwitch",
                 [](NotificationsController& c) {
                     // The error comes first here. Switching off would give the disabled icon by
                     // itself, as filterOff shows, but the error stays on top.
                     c.filterConnectionStatusChanged(State::interrupted);
                     c.activationStatusChanged(filterStatus(false));
                 },
                 StatusItemIcon::error},
        IconCase{"runningAgain",
                 [](NotificationsController& c) {
                     c.activationStatusChanged(filterStatus(true));
                     c.filterConnectionStatusChanged(State::invalidated);
                     // Once the connection runs again, the icon goes back to what the filter
                     // switch says.
                     c.filterConnectionStatusChanged(State::running);
                 },
                 StatusItemIcon::normal},
        IconCase{"blockedAccessFlashes",
                 [](NotificationsController& c) {
                     c.activationStatusChanged(filterStatus(true));
                     // The manual clock is not advanced, so nothing that waits for it can replace
                     // the flash before the check. No model is set either: that holds back the
                     // notification but not the icon.
                     c.blockedAccess(blockedMatch("org.example.App"));
                 },
                 StatusItemIcon::blockedAccess},
        IconCase{"blockedAccessWhileInterrupted",
                 [](NotificationsController& c) {
                     c.activationStatusChanged(filterStatus(true));
                     c.filterConnectionStatusChanged(State::interrupted);
                     // The same access as in the case above, but the error icon is not replaced by
                     // the flash.
                     c.blockedAccess(blockedMatch("org.example.App"));
                 },
                 StatusItemIcon::error}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotificationsControllerTest, AutomaticChangePostsEnabledWithTurnOff) {
    ControllerRig rig;
    ActivationStatus status = filterStatus(true);
    // The display name of the network interface is what the title shows in parentheses.
    status.primaryInterfaceFullDisplayName = "Wired connection 1";
    rig.controller->activationStatusChanged(status);
    // No drain is needed: the notice for a status change is posted before the call returns.
    ASSERT_EQ(rig.poster->posted.size(), 1u);
    const DesktopNotification& posted = rig.poster->posted[0];
    EXPECT_EQ(posted.title, "Enabled (Wired connection 1)");
    EXPECT_EQ(posted.body, "Only selected apps will be able to access the internet");
    EXPECT_EQ(posted.categoryIdentifier, "ACTIVATION");
    ASSERT_EQ(posted.actions.size(), 1u);
    EXPECT_EQ(posted.actions[0], (NotificationAction{"TURN_OFF_ACTION", "Turn Off"}));
}

TEST(NotificationsControllerTest, ActivationNoticeOnlyForAutomaticChangesSeenElsewhere) {
    struct Case {
        const char* name;
        ActivationStatus::StatusChangeSource source;
        bool popoverShown;
        bool sleeping;
        bool posted;
    };
    // Each row after the first changes one condition of the automatic case, so a failing row
    // points at the condition that was missed.
    const Case cases[] = {
        {"automatic", ActivationStatus::StatusChangeSource::automatic, false, false, true},
        {"manual", ActivationStatus::StatusChangeSource::manual, false, false, false},
        {"external", ActivationStatus::StatusChangeSource::external, false, false, false},
        {"popoverShown", ActivationStatus::StatusChangeSource::automatic, true, false, false},
        {"sleeping", ActivationStatus::StatusChangeSource::automatic, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so that the status below is the first one its controller sees
        // and not a repeat.
        ControllerRig rig;
        rig.popoverShown = c.popoverShown;
        rig.sleeping.send(c.sleeping);
        // The sleep state reaches the controller through the main queue. Without the drain the
        // status could be judged as if the system were awake.
        rig.drain();
        rig.controller->activationStatusChanged(filterStatus(true, c.source));
        EXPECT_EQ(rig.poster->posted.size(), c.posted ? 1u : 0u);
    }
}

// The first status posts one notice. The second differs from it by profile 3 alone and posts none.
// The third drops that profile again and posts the second notice, which makes two.
TEST(NotificationsControllerTest, ProfileAddedAloneIsNoChangeProfileDroppedIs) {
    ControllerRig rig;
    ActivationStatus on = filterStatus(true);
    rig.controller->activationStatusChanged(on);
    ActivationStatus withProfile = on;
    withProfile.profileId = 3;
    rig.controller->activationStatusChanged(withProfile);
    rig.controller->activationStatusChanged(on);
    EXPECT_EQ(rig.poster->posted.size(), 2u);
}

TEST(NotificationsControllerTest, ScheduledProfileAndNetworkDisabledTitlesAreTwoKeys) {
    std::vector<std::pair<std::string, std::string>> asked;
    // Puts the comment into the translated text. Two lookups with the same English text but
    // different comments then give different titles, which makes the chosen key visible.
    setLocalizationTranslator([&](std::string_view text, std::string_view comment) {
        asked.emplace_back(std::string(text), std::string(comment));
        return std::string(text) + " [" + std::string(comment) + "]";
    });
    ControllerRig rig;
    rig.controller->activationStatusChanged(filterStatus(true));
    ActivationStatus scheduled = filterStatus(false);
    scheduled.schedulerStatus = SchedulerStatus::active;
    scheduled.localizedProfileName = "Home";
    rig.controller->activationStatusChanged(scheduled);
    // Filtering goes on again in between, so that the second switching off is a change as well.
    // The four notices are on, off by schedule, on, off by network, and the checks compare entries
    // 1 and 3.
    rig.controller->activationStatusChanged(filterStatus(true));
    ActivationStatus byNetwork = filterStatus(false);
    byNetwork.primaryInterfaceFullDisplayName = "Home";
    rig.controller->activationStatusChanged(byNetwork);
    // The translator is global and refers to a local list of this test. It is removed before the
    // first ASSERT, because a failing ASSERT returns at once and would leave it installed.
    setLocalizationTranslator({});
    ASSERT_EQ(rig.poster->posted.size(), 4u);
    // Same English text and the same argument, told apart by their keys.
    EXPECT_NE(rig.poster->posted[1].title, rig.poster->posted[3].title);
    EXPECT_TRUE(rig.poster->posted[1].title.starts_with("Disabled (Home)"));
    EXPECT_TRUE(rig.poster->posted[3].title.starts_with("Disabled (Home)"));
}

// A newly reached threshold is announced only when its own action asks for it.
TEST(NotificationsControllerTest, ThresholdGateChecksEachLimitActionOnItsOwn) {
    struct Case {
        const char* name;
        ThresholdType reached;
        TrafficLimitAction warningAction;
        TrafficLimitAction thresholdAction;
        std::optional<std::string> title;
    };
    using A = TrafficLimitAction;
    // The rows without a title give the action to the other threshold, or to neither, and expect
    // silence. With notifyAndLockdown the alarm is still announced, under a title of its own.
    const Case cases[] = {
        {"warningNotify", ThresholdType::warning, A::notify, A::none, "Warning threshold reached"},
        {"warningWithoutItsAction", ThresholdType::warning, A::none, A::notify, std::nullopt},
        {"alarmNotify", ThresholdType::alarm, A::none, A::notify, "Critical threshold reached"},
        {"alarmLockdown", ThresholdType::alarm, A::none, A::notifyAndLockdown, "Lockdown threshold reached"},
        {"alarmWithoutItsAction", ThresholdType::alarm, A::notify, A::none, std::nullopt},
        {"bothNone", ThresholdType::warning, A::none, A::none, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        // Manual, so that the threshold notice is the one notification that can appear.
        ActivationStatus status = filterStatus(true, ActivationStatus::StatusChangeSource::manual);
        status.limitWarningAction = c.warningAction;
        status.limitThresholdAction = c.thresholdAction;
        status.trafficLimit = 2'000'000'000;
        // The status has to come before the session: it brings the limit and the actions by which
        // the reached threshold is judged.
        rig.controller->activationStatusChanged(status);
        SessionsStatus session;
        session.reachedThreshold = c.reached;
        session.volumeAtThresholdReach = 1'500'000'000;
        rig.controller->sessionStatusChanged(session);
        if (!c.title) {
            EXPECT_TRUE(rig.poster->posted.empty());
            // Nothing was posted, so there is no entry to look at and no title to read.
            continue;
        }
        ASSERT_EQ(rig.poster->posted.size(), 1u);
        EXPECT_EQ(rig.poster->posted[0].title, *c.title);
        // Volumes are written in powers of ten: 1,500,000,000 bytes give 1.5 GB and the limit of
        // 2,000,000,000 gives 2 GB. With powers of two they would come out near 1.4 and 1.9.
        EXPECT_NE(rig.poster->posted[0].body.find("1.5 GB"), std::string::npos);
        EXPECT_NE(rig.poster->posted[0].body.find("2 GB"), std::string::npos);
    }
}

TEST(NotificationsControllerTest, ThresholdNotificationKeepsTheStateOfItsMoment) {
    ControllerRig rig;
    // With a profile type and a profile name set, the title names the profile in place of the
    // plain "Warning threshold reached".
    keys::profileType().write(ProfileType::manual);
    ActivationStatus status = filterStatus(true, ActivationStatus::StatusChangeSource::manual);
    status.limitWarningAction = TrafficLimitAction::notify;
    status.localizedProfileName = "Travel";
    rig.controller->activationStatusChanged(status);
    SessionsStatus session;
    session.reachedThreshold = ThresholdType::warning;
    session.volumeAtThresholdReach = 0;
    rig.controller->sessionStatusChanged(session);
    // A later status does not reach what was already built.
    status.localizedProfileName = "Home";
    // This status is manual and the threshold was announced before, so the count below stays at
    // one.
    rig.controller->activationStatusChanged(status);
    ASSERT_EQ(rig.poster->posted.size(), 1u);
    EXPECT_EQ(rig.poster->posted[0].title, "Warning (Travel)");
    // No limit: the used volume stands in for the total, written with digits.
    EXPECT_EQ(rig.poster->posted[0].body, "You have used 0 bytes of a total of 0 bytes");
}

TEST(NotificationsControllerTest, ErrorNotificationOnEnteringABrokenState) {
    ControllerRig rig;
    // A notice comes with each entry into a broken state, not with its repeats: the first stop,
    // the stop after running again, and the change from stopped to invalidated. That makes three
    // out of eight events.
    for (State s : {State::running, State::stopped, State::stopped, State::stopped, State::running, State::stopped,
                    State::invalidated, State::invalidated})
        rig.controller->filterConnectionStatusChanged(s);
    ASSERT_EQ(rig.poster->posted.size(), 3u);
    EXPECT_EQ(rig.poster->posted[0].title, "Content filter has been externally disabled");
    EXPECT_EQ(rig.poster->posted[1].title, "Content filter has been externally disabled");
    EXPECT_EQ(rig.poster->posted[2].title, "The filter service has encountered a fatal error");
    EXPECT_EQ(rig.poster->posted[2].categoryIdentifier, "ERROR");
    EXPECT_TRUE(rig.poster->posted[2].soundName.has_value());
    EXPECT_TRUE(rig.poster->posted[2].actions.empty());
}

// A dropped connection being re-established is announced once, as an
// interruption; its failing for good adds no second notice of the same fault.
TEST(NotificationsControllerTest, AnInterruptionIsAnnouncedOnceWhetherOrNotItEndsForGood) {
    ControllerRig rig;
    // The first interruption is announced, its repeat is not, and the one after running again is
    // the second notice. The final invalidated adds none, unlike after a stop, because the
    // interruption was announced with the same text.
    for (State s : {State::running, State::interrupted, State::interrupted, State::running, State::interrupted,
                    State::invalidated})
        rig.controller->filterConnectionStatusChanged(s);
    ASSERT_EQ(rig.poster->posted.size(), 2u);
    for (const auto& posted : rig.poster->posted) {
        EXPECT_EQ(posted.title, "The filter service has encountered a fatal error");
        EXPECT_EQ(posted.body, "Kestovar needs to be restarted to fix this issue");
        EXPECT_EQ(posted.categoryIdentifier, "ERROR");
    }
}

TEST(NotificationsControllerTest, AnswersBecomeRequestsOnlyForOfferedButtons) {
    ControllerRig rig;
    LogCapture log;
    // Built directly and not posted by the controller. The answer carries the notification along,
    // so the controller can act on it without having posted it.
    DesktopNotification enabled = notification_texts::activation(filterStatus(true));
    DesktopNotification blocked = notification_texts::appBlocked("org.example.App", "App", std::nullopt, std::nullopt);
    rig.poster->answers.send({"TURN_OFF_ACTION", enabled});
    rig.poster->answers.send({"ALLOW_ACTION", blocked});
    rig.poster->answers.send({"TURN_ON_ACTION", enabled});  // not a button of that notification
    // The key that notification servers use for a click on the notification itself. It is not
    // among the offered buttons, so it is logged and otherwise ignored.
    rig.poster->answers.send({"default", blocked});
    // Answers reach the controller through the main queue.
    rig.drain();
    EXPECT_EQ(rig.filterRequests, std::vector<bool>{false});
    ASSERT_EQ(rig.appRequests.size(), 1u);
    // The bundle comes from the answered notification; the key decides that it is allowed.
    EXPECT_EQ(rig.appRequests[0], (AppStateChange{"org.example.App", true}));
    EXPECT_TRUE(log.contains("Unhandled notification action TURN_ON_ACTION"));
    EXPECT_TRUE(log.contains("Unhandled notification action default"));
}

// The answer's action key is the notification server's text: it reaches the
// log as one escaped, bounded field, whatever it holds.
TEST(NotificationsControllerTest, AnAnswersKeyIsLoggedEscapedAndBounded) {
    ControllerRig rig;
    LogCapture log;
    const DesktopNotification enabled = notification_texts::activation(filterStatus(true));
    // The line break would start a second line in the log, one that looks like a record of its
    // own.
    rig.poster->answers.send(
        {"X\n2026-12-16T10:00:00.000Z info [local.kestovar.Kestovar:AppController] forged", enabled});
    // 1 << 20 is 1,048,576 characters. The log keeps the first 200 and states the rest as a
    // number: 1,048,576 - 200 = 1,048,376.
    rig.poster->answers.send({std::string(1 << 20, 'k'), enabled});
    rig.drain();
    std::vector<std::string> lines;
    // Other messages may have been captured too, so the two of interest are picked out by their
    // beginning.
    for (const auto& message : log.messages())
        if (message.starts_with("Unhandled notification action")) lines.push_back(message);
    ASSERT_EQ(lines.size(), 2u);
    // The line break appears as a backslash and an n, so the whole key stays within one record.
    EXPECT_EQ(lines[0], "Unhandled notification action X\\n2026-12-16T10:00:00.000Z info "
                        "[local.kestovar.Kestovar:AppController] forged");
    EXPECT_EQ(lines[1], "Unhandled notification action " + std::string(200, 'k') + "…(1048376 more bytes)");
    EXPECT_TRUE(rig.filterRequests.empty());
}

TEST(NotificationsControllerTest, BlockedChildNamesItsApplicationAndCarriesItsIcon) {
    ControllerRig rig;
    keys::soundType().write(3);
    // Has a parent, so the title names the parent and the body names the helper.
    rig.summaries["org.example.Helper"] = {"Helper", "helper-icon", "Browser", "browser-icon"};
    rig.filterOn();
    rig.block("org.example.Helper");
    // Not in the table, so it has no name to show. The count below stays at one.
    rig.block("org.example.Unknown");
    ASSERT_EQ(rig.poster->posted.size(), 1u);
    const DesktopNotification& posted = rig.poster->posted[0];
    EXPECT_EQ(posted.title, "Browser has been blocked");
    EXPECT_EQ(posted.body, "A child of the app (Helper) tried to access the network");
    // The bundle is the helper's own although the title names the browser: it is the one an answer
    // to this notification will change.
    EXPECT_EQ(posted.bundle, std::optional<std::string>("org.example.Helper"));
    EXPECT_EQ(posted.categoryIdentifier, "APP_BLOCK");
    // The parent's icon is looked up and the helper's is not. The single entry also shows that the
    // unknown bundle led to no lookup.
    EXPECT_EQ(rig.iconsAsked, std::vector<std::string>{"browser-icon"});
    ASSERT_TRUE(posted.image.has_value());
    EXPECT_FALSE(posted.soundName.has_value());
}

TEST(NotificationsControllerTest, NoBlockedNotificationWhileAsleepOrWithoutModel) {
    ControllerRig rig;
    keys::soundType().write(3);
    // A name without an icon, which is why the notification at the end has no image.
    rig.summaries["org.example.App"] = {"App", std::nullopt, std::nullopt, std::nullopt};
    rig.controller->activationStatusChanged(filterStatus(true, ActivationStatus::StatusChangeSource::manual));
    rig.block("org.example.App");  // no model yet
    EXPECT_TRUE(rig.poster->posted.empty());
    rig.controller->setPresentationModel(std::make_shared<PresentModel>());
    rig.sleeping.send(true);
    rig.drain();
    // Filtering goes off and on in the same way before both remaining attempts, so sleep is what
    // separates the one that posts nothing from the one that does. The changes are manual and post
    // nothing themselves.
    rig.controller->activationStatusChanged(filterStatus(false, ActivationStatus::StatusChangeSource::manual));
    rig.controller->activationStatusChanged(filterStatus(true, ActivationStatus::StatusChangeSource::manual));
    rig.block("org.example.App");
    EXPECT_TRUE(rig.poster->posted.empty());
    rig.sleeping.send(false);
    // Without this drain the controller could still take the system to be asleep.
    rig.drain();
    rig.controller->activationStatusChanged(filterStatus(false, ActivationStatus::StatusChangeSource::manual));
    rig.controller->activationStatusChanged(filterStatus(true, ActivationStatus::StatusChangeSource::manual));
    rig.block("org.example.App");
    // One entry in all: neither of the two earlier blocks is delivered late once the model is set
    // and the system is awake.
    ASSERT_EQ(rig.poster->posted.size(), 1u);
    EXPECT_EQ(rig.poster->posted[0].title, "App has been blocked");
    // Without a parent the body speaks of the application itself and not of a child.
    EXPECT_EQ(rig.poster->posted[0].body, "This application tried to access the network");
    EXPECT_FALSE(rig.poster->posted[0].image.has_value());
}

}  // namespace
}  // namespace kestovar::notifications_test
