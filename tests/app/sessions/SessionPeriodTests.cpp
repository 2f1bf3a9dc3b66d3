// A data limit across the end of its accounting period: the real activation
// controller publishes the statuses, the real session controller samples the
// presentation tree into a real history file, all on one manual clock. The
// limit is reached and locks the network down; when the next period of the
// same profile begins, with no traffic of its own yet, the lockdown is over.
#include <gtest/gtest.h>

#include "ActivationTestSupport.h"
#include "SessionTreeSupport.h"
#include "app/calendar/ResetPeriods.h"
#include "app/history/HistorySettings.h"
#include "app/history/HistoryStore.h"
#include "app/profiles/ProfileNames.h"

namespace kestovar::testing {
namespace {

// Every byte counts against the limit: blocked traffic to a remote host.
StatisticsStruct remoteBytes(std::int64_t bytes) { return StatisticsStruct{0, 0, bytes, 0, 0}; }

struct PeriodCase {
    const char* name;
    Date start;  // ten minutes before the period ends
    ResetType reset;
    double reachedBeforeEnd;  // when the limit is reached
};

class SessionPeriodTest : public ActivationFixture, public ::testing::WithParamInterface<PeriodCase> {
protected:
    void SetUp() override {
        ActivationFixture::SetUp();
        main->setClock(clock);
    }
    void TearDown() override {
        wiring.cancel();
        if (sessions) {
            sessions->closeSession(clock->now());
            sessions->waitForPendingSamples();
        }
        sessions.reset();
        if (history) history->waitForPendingWork();
        settle();
        history.reset();
        ActivationFixture::TearDown();
        main->setClock(nullptr);
    }

    // Starts everything at `start` with the default profile limited to 1000
    // bytes (lockdown at 900, warning at 800) and reset by `resetType`.
    void startAt(Date start, ResetType resetType) {
        clock->setNow(start);
        editProfile(noProfileName, [&](Profile& p) {
            p.flags = Profile::limitsTrafficFlag;
            p.trafficLimit = 1000;
            p.trafficLimitThreshold = 0.9;
            p.trafficLimitWarningThreshold = 0.8;
            p.trafficLimitAction = static_cast<int>(TrafficLimitAction::notifyAndLockdown);
            p.trafficLimitWarningAction = static_cast<int>(TrafficLimitAction::notify);
            p.trafficLimitResetType = static_cast<int>(resetType);
            p.trafficLimitResetDate = 1;
        });
        tree.addApp("app");

        HistoryStore::Environment env;
        env.settings = std::make_shared<FixedHistorySettings>();
        env.clock = clock;
        env.calendar = calendar;
        env.callbackQueue = main;
        env.timerQueue = DispatchQueue::make("test.period.history-timer");
        auto opened = HistoryStore::openFile(dir.path() / "history.sqlite3", env);
        ASSERT_TRUE(opened.ok());
        history = opened.value();

        SessionController::Environment environment;
        environment.queue = main;
        environment.calendar = calendar;
        environment.systemLastSleep = [] { return std::optional<Date>(); };
        sessions = SessionController::make(tree.presentation, history, std::move(environment));

        makeController();
        // The application controller's wiring of the activation status.
        wiring = controller->status().sink([this](const ActivationStatus& s) { sessions->activationStatusChanged(s); });
        sendStartingInputs(networkSnapshot(NetworkSpec{"Cafe", true, true}));
        settle();
    }

    // Runs what the queues, the samples and the history owe the main queue.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            drain();
            if (sessions) sessions->waitForPendingSamples();
            if (history) history->waitForPendingWork();
            drain();
        }
    }
    // Moves the clock a minute at a time, as the sampling timer sees it.
    void pass(double seconds) {
        while (seconds > 0) {
            const double step = std::min(60.0, seconds);
            clock->advance(step);
            settle();
            seconds -= step;
        }
    }
    // On the main queue's own thread, as the tree's byte reports are.
    void book(std::int64_t bytes) {
        tree.model->bundleMap.at("app")->addStatisticsDelta("example.com", FlowTrafficClass::remote,
                                                             StatisticsDelta(remoteBytes(bytes)), true);
        settle();
    }

    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    TreeOnQueue tree{main};
    std::shared_ptr<HistoryStore> history;
    std::shared_ptr<SessionController> sessions;
    Cancellable wiring;
};

TEST_P(SessionPeriodTest, TheNextPeriodOfTheSameProfileLiftsTheLockdownOfTheLastOne) {
    startAt(GetParam().start, GetParam().reset);
    ASSERT_FALSE(statuses.empty());
    ASSERT_TRUE(last().limitDateInterval);
    const Date boundary = last().limitDateInterval->end;
    ASSERT_EQ(boundary, GetParam().start + 600) << "the period ends ten minutes after the start";
    const std::int64_t profile = *last().profileId;

    // The limit is reached late in the period; in its last minute, its bytes
    // are not sampled into the history yet when the period ends.
    pass(boundary - GetParam().reachedBeforeEnd - clock->now());
    book(950);
    ASSERT_EQ(sessions->currentSessionStatus().reachedThreshold, ThresholdType::alarm);
    ASSERT_EQ(sessions->currentSessionStatus().filterMode, FilterMode::lockdown);
    ASSERT_EQ(tree.model->filterMode(), FilterMode::lockdown);
    pass(boundary - clock->now() - 1);
    ASSERT_EQ(tree.model->filterMode(), FilterMode::lockdown) << "still the period that reached the limit";

    // The next period begins; nothing moves in it.
    pass(61);
    ASSERT_TRUE(last().limitDateInterval);
    EXPECT_EQ(last().limitDateInterval->start, boundary);
    EXPECT_EQ(*last().profileId, profile) << "the same profile";
    EXPECT_EQ(tree.model->rootBundle()->monitoredUsage(), 0);
    EXPECT_EQ(sessions->currentSessionStatus().reachedThreshold, ThresholdType::none);
    EXPECT_EQ(sessions->currentSessionStatus().filterMode, FilterMode::normal);
    EXPECT_EQ(tree.model->filterMode(), FilterMode::normal);

    // The new period's own traffic counts against the limit again.
    book(850);
    EXPECT_EQ(sessions->currentSessionStatus().reachedThreshold, ThresholdType::warning);
    book(100);
    EXPECT_EQ(sessions->currentSessionStatus().reachedThreshold, ThresholdType::alarm);
    EXPECT_EQ(tree.model->filterMode(), FilterMode::lockdown);
}

// 2024-03-20 23:50 and 2024-03-31 23:50 in Berlin: before a new day and before a new month.
INSTANTIATE_TEST_SUITE_P(Boundaries, SessionPeriodTest,
                         ::testing::Values(
                             PeriodCase{"Midnight", Date::sinceUnixEpoch(1710975000), ResetType::daily, 480},
                             PeriodCase{"MidnightInTheLastMinute", Date::sinceUnixEpoch(1710975000), ResetType::daily,
                                        30},
                             PeriodCase{"MonthStart", Date::sinceUnixEpoch(1711921800), ResetType::monthly, 480},
                             PeriodCase{"MonthStartInTheLastMinute", Date::sinceUnixEpoch(1711921800),
                                        ResetType::monthly, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestovar::testing
