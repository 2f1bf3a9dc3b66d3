/*
 * Checks when a blocked access gives feedback: a sound, a spoken sentence or a flash of the status
 * item icon. One table of timed accesses runs twice, first against a BlockedAppsRecord with
 * computed dates, then through a NotificationsController on a manual clock, so the rule and its
 * wiring must agree. The other tests build a FeedbackRig, which writes baseline settings and
 * connects a controller to recording fakes. They then change settings, set the filter, block
 * accesses and read what the fakes recorded, in that order.
 */
#include "app/shell/notifications/BlockedAccessFeedback.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "app/shell/notifications/NotificationsController.h"
#include "platform/dispatch/Clock.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/notifications/NotificationsFakes.h"

namespace kestovar::notifications_test {
namespace {

// One blocked access of an application `after` seconds past the previous step;
// `feedback` tells whether it gets any.
struct Access {
    double after;
    const char* bundle;
    bool feedback;
};

struct TimeoutCase {
    const char* name;
    std::int64_t soundTimeout;
    std::vector<Access> accesses;
};

// Both tests below run for every row, so a new row must hold for the bare record and for the
// controller.
class SoundTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

// The rule alone, on plain dates.
TEST_P(SoundTimeoutTest, FeedbackWhenDue) {
    BlockedAppsRecord record;
    Date now = Date::sinceReferenceDate(1000);
    int step = 0;
    for (const Access& access : GetParam().accesses) {
        SCOPED_TRACE(step++);
        now = now + access.after;
        // The call also updates the record, so it must run exactly once per step. A gap equal to
        // the timeout is enough: in "sixtySeconds" the fifth access falls at 90 s, 60 s after the
        // one at 30 s, and is due, while the sixth, 59.5 s later, is not.
        EXPECT_EQ(record.recordAccess(access.bundle, now, GetParam().soundTimeout), access.feedback);
    }
}

// The same table through the controller with "SoundType" 1: sounds played on the clock.
TEST_P(SoundTimeoutTest, SoundsPlayedOnTheClock) {
    // Declared first, so the clock outlives the controller.
    ScopedManualClock clock;
    keys::showAccessesInMenuBar().write(true);
    keys::soundType().write(1);
    keys::soundTimeout().write(GetParam().soundTimeout);
    keys::soundEffect().write(std::string("bell"));
    auto sound = std::make_shared<RecordingSound>();
    NotificationsController::Services services;
    services.sound = sound;
    services.mainQueue = DispatchQueue::main();
    auto controller = NotificationsController::make(std::move(services));
    ActivationStatus on;
    on.globalFilter = true;
    controller->activationStatusChanged(on);
    std::size_t expected = 0;
    int step = 0;
    for (const Access& access : GetParam().accesses) {
        SCOPED_TRACE(step++);
        // The clock moves before the access, matching the date sum in the test above.
        clock->advance(access.after);
        controller->blockedAccess(std::make_shared<RuleMatch>(MatchItem(), true, std::nullopt, std::string(access.bundle),
                                                              FlowVerdict::block));
        if (access.feedback) ++expected;
        // The running total is compared at every step, so a wrong sound fails where it happens;
        // "onlyOnce" goes 1, 1, 1, 2, 2. The queue is not drained first, so the sound must have
        // played by the time blockedAccess returns.
        EXPECT_EQ(sound->played.size(), expected);
    }
    for (const auto& name : sound->played) {
        EXPECT_EQ(name, "bell");
    }
    DispatchQueue::main()->drain();
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundTimeoutTest,
    ::testing::Values(
        // The quiet time counts from the latest access: accesses 10 s apart keep pushing it.
        TimeoutCase{"sixtySeconds", 60,
                    {{0, "a", true}, {10, "a", false}, {10, "a", false}, {10, "a", false}, {60, "a", true},
                     {59.5, "a", false}}},
        TimeoutCase{"perApplication", 60, {{0, "a", true}, {1, "b", true}, {1, "a", false}, {1, "b", false}}},
        TimeoutCase{"oneSecond", 1, {{0, "a", true}, {0.5, "a", false}, {1, "a", true}}},
        // "Only once", the default: the first access of each application, then never again.
        TimeoutCase{"onlyOnce", -1,
                    {{0, "a", true}, {1, "a", false}, {100000, "a", false}, {0, "b", true}, {5, "b", false}}},
        TimeoutCase{"zeroActsAsOnlyOnce", 0, {{0, "a", true}, {3600, "a", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FeedbackRig {
    FeedbackRig() {
        keys::showAccessesInMenuBar().write(true);
        // Type 0 gives neither sound nor speech; a test that wants either writes its own type
        // after building the rig.
        keys::soundType().write(0);
        keys::soundTimeout().write(-1);
        keys::soundEffect().write(std::string("bell"));
        NotificationsController::Services services;
        services.sound = sound;
        services.speech = speech;
        // Answers at once, inside the call. The helper's first and third values differ so that a
        // test can tell which one is spoken.
        services.bundleSummary = [](const std::string& bundle, NotificationsController::BundleSummaryCompletion done) {
            if (bundle == "org.example.Helper") return done("Helper", std::nullopt, "Browser", std::nullopt);
            done(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        };
        services.mainQueue = DispatchQueue::main();
        controller = NotificationsController::make(std::move(services));
        controller->setPresentationModel(std::make_shared<PresentModel>());
        controller->statusItemImage().sink([this](StatusItemIcon icon) { icons.push_back(icon); }).store(subscriptions);
    }
    // Runs work still queued while the members it may use exist.
    ~FeedbackRig() { DispatchQueue::main()->drain(); }
    // Icons are cleared last, so flashes() leaves out those recorded before or during the status
    // changes.
    void setFilter(bool on, FilterMode mode = FilterMode::normal) {
        ActivationStatus status;
        status.globalFilter = on;
        controller->activationStatusChanged(status);
        SessionsStatus session;
        session.filterMode = mode;
        controller->sessionStatusChanged(session);
        icons.clear();
    }
    // Drains the queue so that feedback posted there is recorded before the caller checks it.
    void block(std::optional<std::string> bundle) {
        controller->blockedAccess(std::make_shared<RuleMatch>(MatchItem(), true, std::nullopt, bundle, FlowVerdict::block));
        DispatchQueue::main()->drain();
    }
    std::size_t flashes() const { return std::count(icons.begin(), icons.end(), StatusItemIcon::blockedAccess); }

    ScopedManualClock clock;
    std::shared_ptr<RecordingSound> sound = std::make_shared<RecordingSound>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<NotificationsController> controller;
    std::vector<StatusItemIcon> icons;
    // Declared last and so destroyed first, before the icons and the controller, because the sink
    // writes to icons through this.
    std::vector<Cancellable> subscriptions;
};

TEST(BlockedAccessFeedbackTest, OnlyOnceRenewedWhenFilteringComesBackOn) {
    FeedbackRig rig;
    keys::soundType().write(1);
    rig.setFilter(true);
    rig.block("a");
    rig.block("a");
    EXPECT_EQ(rig.sound->played.size(), 1u);
    rig.setFilter(false);
    rig.setFilter(true);
    // Checked before the next access, which would fill the record again.
    EXPECT_TRUE(rig.controller->blockedApps().empty());
    rig.block("a");
    EXPECT_EQ(rig.sound->played.size(), 2u);
}

TEST(BlockedAccessFeedbackTest, NothingWhileFilterOffOrLockedDown) {
    for (auto [on, mode] : {std::pair{false, FilterMode::normal}, std::pair{true, FilterMode::lockdown}}) {
        FeedbackRig rig;
        keys::soundType().write(1);
        rig.setFilter(on, mode);
        rig.block("a");
        EXPECT_TRUE(rig.sound->played.empty());
        EXPECT_EQ(rig.flashes(), 0u);
        // With the timeout at -1, an access remembered here would use up the application's only
        // feedback.
        EXPECT_TRUE(rig.controller->blockedApps().empty());
    }
}

TEST(BlockedAccessFeedbackTest, KindsOfFeedback) {
    struct Case {
        const char* name;
        std::int64_t soundType;
        bool showAccesses;
        std::optional<std::string> effect;
        std::optional<std::string> bundle;
        std::size_t flashes;
        std::vector<std::string> played;
        std::vector<std::string> spoken;
        std::size_t remembered;
    };
    // The flash follows showAccesses alone. An application is remembered when the type is not 0
    // and the match has a bundle, even if nothing is heard, as with type 7 or a missing effect.
    const Case cases[] = {
        {"none", 0, true, "bell", "a", 1, {}, {}, 0},
        {"sound", 1, true, "bell", "a", 1, {"bell"}, {}, 1},
        {"soundWithoutEffect", 1, true, std::nullopt, "a", 1, {}, {}, 1},
        {"speechNamesTheApplication", 2, false, "bell", "org.example.Helper", 0, {}, {"Browser has been blocked"}, 1},
        {"speechUnknownBundle", 2, true, "bell", "org.example.Gone", 1, {}, {}, 1},
        {"unknownKind", 7, true, "bell", "a", 1, {}, {}, 1},
        {"matchWithoutBundle", 1, true, "bell", std::nullopt, 1, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedbackRig rig;
        // Written after the rig has made its controller, so the cases also depend on later
        // settings changes taking effect.
        keys::soundType().write(c.soundType);
        keys::showAccessesInMenuBar().write(c.showAccesses);
        keys::soundEffect().write(c.effect);
        rig.setFilter(true);
        rig.block(c.bundle);
        EXPECT_EQ(rig.flashes(), c.flashes);
        EXPECT_EQ(rig.sound->played, c.played);
        EXPECT_EQ(rig.speech->spoken, c.spoken);
        EXPECT_EQ(rig.controller->blockedApps().size(), c.remembered);
    }
}

}  // namespace
}  // namespace kestovar::notifications_test
