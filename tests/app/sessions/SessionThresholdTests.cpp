// Data-limit thresholds reported by the tree's root, and what they do to the
// filter mode and the published status.
#include <gtest/gtest.h>

#include "SessionTreeSupport.h"

namespace kestovar {
namespace {

using namespace testing;

StatisticsStruct blocked(std::int64_t bytes) { return StatisticsStruct{0, 0, bytes, 0, 0}; }

class SessionThresholdTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.addApp("app");
        q.run([&] {
            controller = SessionController::make(tree.presentation, history, q.environment());
            published = controller->sessionChanged().sink([this](const SessionsStatus& s) { statuses.push_back(s); });
        });
    }
    void TearDown() override {
        q.run([&] {
            published.cancel();
            controller.reset();
        });
    }
    // A status whose profile traffic is answered at once.
    void apply(const ActivationStatus& status, const ProfileTraffic& traffic = {}) {
        q.run([&] {
            controller->activationStatusChanged(status);
            history->answerProfiles(traffic);
        });
    }
    std::vector<ThresholdType> thresholdsPublished() const {
        std::vector<ThresholdType> seen;
        for (size_t i = 0; i < statuses.size(); ++i) {
            if (i == 0 || statuses[i].reachedThreshold != statuses[i - 1].reachedThreshold)
                seen.push_back(statuses[i].reachedThreshold);
        }
        return seen;
    }
    SessionsStatus status() {
        SessionsStatus s;
        q.run([&] { s = controller->currentSessionStatus(); });
        return s;
    }
    FilterMode treeMode() {
        FilterMode m{};
        q.run([&] { m = tree.model->filterMode(); });
        return m;
    }

    ControllerQueue q;
    TreeOnQueue tree{q.queue};
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::shared_ptr<SessionController> controller;
    Cancellable published;
    std::vector<SessionsStatus> statuses;
    LogCapture logs;
};

TEST_F(SessionThresholdTest, AnAlarmLocksDownOnceAndTheBypassLiftsIt) {
    apply(limited(1, 1000, 900, 800, TrafficLimitAction::notifyAndLockdown));
    statuses.clear();
    tree.book("app", "example.com", blocked(850));
    tree.book("app", "example.com", blocked(10));
    EXPECT_EQ(status().reachedThreshold, ThresholdType::warning);
    EXPECT_EQ(treeMode(), FilterMode::normal);
    tree.book("app", "example.com", blocked(100));
    tree.book("app", "example.com", blocked(500));
    EXPECT_EQ(treeMode(), FilterMode::lockdown);
    EXPECT_EQ(status().filterMode, FilterMode::lockdown);
    EXPECT_EQ(status().reachedThreshold, ThresholdType::alarm);
    EXPECT_EQ(status().volumeAtThresholdReach, 960);
    // One status per crossing, none for the traffic beyond.
    EXPECT_EQ(statuses.size(), 2u);

    q.run([&] { controller->userActivationRequest(UserActivationRequest{.bypassLockdown = true}); });
    EXPECT_EQ(treeMode(), FilterMode::normal);
    EXPECT_EQ(status().reachedThreshold, ThresholdType::none);
    EXPECT_EQ(status().volumeAtThresholdReach, 0);
    tree.book("app", "example.com", blocked(100));
    EXPECT_EQ(treeMode(), FilterMode::normal) << "the bypass lasts while the usage stays beyond the limit";
    EXPECT_EQ(statuses.size(), 3u);
}

TEST_F(SessionThresholdTest, AnAlarmWithNotifyOnlyRecordsIt) {
    apply(limited(1, 1000, 900, 800, TrafficLimitAction::notify));
    tree.book("app", "example.com", blocked(950));
    EXPECT_EQ(status().reachedThreshold, ThresholdType::alarm);
    EXPECT_EQ(status().volumeAtThresholdReach, 950);
    EXPECT_EQ(treeMode(), FilterMode::normal);
}

TEST_F(SessionThresholdTest, AWarningWhileLockedDownKeepsTheLockdown) {
    apply(limited(1, 1000, 900, 800, TrafficLimitAction::notifyAndLockdown));
    tree.book("app", "example.com", blocked(950));
    ASSERT_EQ(treeMode(), FilterMode::lockdown);
    // The limit is raised: the usage falls back to the warning level.
    apply(limited(1, 5000, 4000, 900, TrafficLimitAction::notifyAndLockdown), ProfileTraffic{{}, blocked(950)});
    EXPECT_EQ(status().reachedThreshold, ThresholdType::warning);
    EXPECT_EQ(treeMode(), FilterMode::lockdown);
    EXPECT_EQ(status().filterMode, FilterMode::lockdown);
    // Below the warning too: the reason for the lockdown is gone.
    apply(limited(1, 50000, 40000, 9000, TrafficLimitAction::notifyAndLockdown), ProfileTraffic{{}, blocked(950)});
    EXPECT_EQ(status().reachedThreshold, ThresholdType::none);
    EXPECT_EQ(treeMode(), FilterMode::normal);
}

TEST_F(SessionThresholdTest, AProfileSwitchTakesNoLockdownAlongUnlessItsLimitsSaySo) {
    struct Case {
        const char* name;
        ActivationStatus next;
        ThresholdType reached;
        FilterMode mode;
    };
    auto unlimited = activation(true, 2);
    const Case cases[] = {
        {"no limits", unlimited, ThresholdType::none, FilterMode::normal},
        {"no allowance, lockdown", limited(2, 0, 0, 0, TrafficLimitAction::notifyAndLockdown), ThresholdType::alarm,
         FilterMode::lockdown},
        {"no allowance, notify", limited(2, 0, 0, 0, TrafficLimitAction::notify), ThresholdType::alarm,
         FilterMode::normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apply(limited(1, 1000, 900, 800, TrafficLimitAction::notifyAndLockdown));
        tree.book("app", "example.com", blocked(2000));
        ASSERT_EQ(treeMode(), FilterMode::lockdown);

        q.run([&] { controller->activationStatusChanged(c.next); });
        // Until the new profile's traffic is known it is not locked down for the old one's limit.
        EXPECT_EQ(treeMode(), FilterMode::normal);
        EXPECT_EQ(status().reachedThreshold, ThresholdType::none);
        q.run([&] { history->answerProfiles({}); });
        EXPECT_EQ(status().reachedThreshold, c.reached);
        EXPECT_EQ(status().filterMode, c.mode);
        EXPECT_EQ(treeMode(), c.mode);

        // Back to an unlimited profile between cases.
        apply(activation(true, 3));
        ASSERT_EQ(treeMode(), FilterMode::normal);
    }
}

TEST_F(SessionThresholdTest, AThresholdWithTheFilterOffClearsTheStatus) {
    apply(limited(1, 1000, 900, 800, TrafficLimitAction::notifyAndLockdown));
    auto off = limited(1, 1000, 900, 800, TrafficLimitAction::notifyAndLockdown);
    off.globalFilter = false;
    apply(off);
    tree.book("app", "example.com", blocked(950));
    EXPECT_EQ(treeMode(), FilterMode::normal);
    EXPECT_EQ(status().reachedThreshold, ThresholdType::none);
    EXPECT_TRUE(logs.contains("Profile threshold reached but global filter isn't enabled, ignoring."));
}

// Before: the switch lifted profile 1's lockdown, the new profile's query failed
// ("database is locked"), the root kept profile 1's numbers and every crossing
// was ignored as one of an earlier profile's limits: no limit applied at all.
TEST_F(SessionThresholdTest, AFailedOffsetsQueryAfterAProfileSwitchStillEnforcesTheNewLimitAndRetries) {
    apply(limited(1, 1000, 950, 800, TrafficLimitAction::notifyAndLockdown));
    tree.book("app", "example.com", blocked(950));
    ASSERT_EQ(treeMode(), FilterMode::lockdown);

    const HistoryFailure locked{"database is locked", std::nullopt, 5};
    q.run([&] {
        controller->activationStatusChanged(limited(2, 100, 100, 80, TrafficLimitAction::notifyAndLockdown));
        ASSERT_EQ(history->profileQueries.size(), 1u);
        history->profileQueries[0].onComplete(locked);
    });
    EXPECT_TRUE(logs.contains("Failed to compute profile Profile 2 statistics offset"));
    EXPECT_EQ(treeMode(), FilterMode::normal) << "profile 1's lockdown is not profile 2's";
    tree.book("app", "example.com", blocked(60));
    EXPECT_EQ(status().reachedThreshold, ThresholdType::none);
    tree.book("app", "example.com", blocked(30));
    EXPECT_EQ(status().reachedThreshold, ThresholdType::warning);
    tree.book("app", "example.com", blocked(4910));
    EXPECT_EQ(status().reachedThreshold, ThresholdType::alarm);
    EXPECT_EQ(treeMode(), FilterMode::lockdown) << "profile 2's own limit locks down";

    // The query is asked again after a back-off, failing once more, then answered.
    q.run([&] { history->profileQueries.clear(); });
    q.advance(SessionController::firstOffsetsRetry - 1);
    EXPECT_TRUE(history->profileQueries.empty());
    q.advance(1);
    ASSERT_EQ(history->profileQueries.size(), 1u);
    q.run([&] { history->profileQueries[0].onComplete(locked); });
    q.advance(SessionController::firstOffsetsRetry * 2);
    ASSERT_EQ(history->profileQueries.size(), 2u) << "the second wait is twice as long";
    // The history held 20 bytes of profile 2 from an earlier day; the 5,000 since are not recorded yet.
    q.run([&] { history->profileQueries[1].onComplete(ProfileTraffic{{}, blocked(20)}); });
    EXPECT_EQ(tree.model->rootBundle()->monitoredUsage(), 5020);
    EXPECT_EQ(status().reachedThreshold, ThresholdType::alarm);
    EXPECT_EQ(treeMode(), FilterMode::lockdown);
    q.advance(SessionController::maxOffsetsRetry);
    EXPECT_EQ(history->profileQueries.size(), 2u) << "answered: no more retries";
}

}  // namespace
}  // namespace kestovar
