// The history totals behind the popover's periods and the profile offsets,
// against a history whose answers the test releases in any order.
#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "shared/settings/Keys.h"

namespace kestovar {
namespace {

using namespace testing;
using TCT = TrafficCounterType;

// Drives the controller with a history that only collects queries. A test answers one by calling
// its onComplete on the controller's queue, then reads what the presentation recorded, so it
// decides the order in which answers arrive.
class SessionStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        q.run([&] { controller = SessionController::make(presentation, history, q.environment()); });
    }
    void TearDown() override {
        q.run([&] { controller.reset(); });
    }

    // One app with one remote host; the key tells the tests which query an answer came from.
    static TrafficByApp totals(const std::string& key, std::int64_t bytes) {
        TrafficByApp t;
        t[key].remote[std::string("example.com")] = StatisticsDelta(StatisticsStruct{bytes, 0, 0, 0, 0});
        return t;
    }

    ControllerQueue q;
    // The test shares the history and the presentation with the controller so that it can look
    // into both while the controller uses them.
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
    std::shared_ptr<SessionController> controller;
    LogCapture logs;
};

// The status opens a session and asks for its totals, and the new time frame asks again before the
// first answer is in. Only the answer to the latest query may reach the live counters.
TEST_F(SessionStatisticsTest, AnOvertakenAnswerDoesNotOverwriteTheNewerPeriod) {
    q.run([&] { controller->activationStatusChanged(activation(true, 1)); });
    q.run([&] { controller->setTimeFrames(TCT::month, TCT::session); });
    ASSERT_EQ(history->trafficQueries.size(), 2u);
    EXPECT_EQ(history->trafficQueries[0].period, HistoryTimeFrame::thisSession);
    EXPECT_EQ(history->trafficQueries[1].period, HistoryTimeFrame::thisMonth);
    // The month answers first; the slower session query comes after it.
    q.run([&] {
        history->trafficQueries[1].onComplete(totals("month.app", 500));
        history->trafficQueries[0].onComplete(totals("session.app", 5));
    });
    ASSERT_EQ(presentation->live.size(), 1u);
    EXPECT_TRUE(presentation->live[0].count("month.app"));
    EXPECT_TRUE(logs.contains("Statistics of an overtaken query dropped"));
}

TEST_F(SessionStatisticsTest, AnOvertakenProfileAnswerDoesNotReplaceTheNewerOffsets) {
    q.run([&] {
        controller->activationStatusChanged(limited(1, 1000, 900, 800, TrafficLimitAction::notify));
        controller->activationStatusChanged(limited(2, 2000, 1900, 1800, TrafficLimitAction::notify));
    });
    ASSERT_EQ(history->profileQueries.size(), 2u);
    q.run([&] {
        // Taken out of the list first, so its callback stays valid whatever answering the newer
        // query does to that list.
        auto older = std::move(history->profileQueries[0]);
        history->profileQueries[1].onComplete(ProfileTraffic{{}, StatisticsStruct{22, 0, 0, 0, 0}});
        older.onComplete(ProfileTraffic{{}, StatisticsStruct{11, 0, 0, 0, 0}});
    });
    // One entry only: profile 2's 22 bytes with profile 2's limits. The late 11 bytes of profile 1
    // must leave no trace.
    EXPECT_EQ(presentation->offsets, (std::vector<RecordingPresentation::Offsets>{{22, 2000, 1900, 1800}}));
}

// Which frame counts depends on the mode: the history frame while filtering, the report frame
// while monitoring. A month in the other frame is not on show and causes no query, as in the last
// two cases.
TEST_F(SessionStatisticsTest, ABillingDayChangeRefreshesWhateverShowsAMonth) {
    struct Case {
        bool filter;
        TCT history;
        TCT report;
        bool refreshes;
    };
    const Case cases[] = {
        {true, TCT::month, TCT::session, true},    {true, TCT::monthAll, TCT::session, true},
        {false, TCT::session, TCT::month, true},   {false, TCT::today, TCT::monthAll, true},
        {true, TCT::today, TCT::month, false},     {false, TCT::month, TCT::todayAll, false},
    };
    // Raised before each write, giving 3 to 8 over the six cases, so every write really changes
    // the setting.
    int day = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "filter " << c.filter << " history " << static_cast<int>(c.history)
                                        << " report " << static_cast<int>(c.report));
        q.run([&] {
            controller->activationStatusChanged(activation(c.filter, 1));
            controller->setTimeFrames(c.history, c.report);
        });
        // Drops the queries that the status and the time frames caused, leaving only what the
        // billing day change asks for.
        history->trafficQueries.clear();
        ASSERT_TRUE(keys::billingStartDay().write(++day));
        // Lets the controller handle the change on its queue before the queries are counted.
        q.queue->flush();
        if (c.refreshes) {
            ASSERT_EQ(history->trafficQueries.size(), 1u);
            EXPECT_EQ(history->trafficQueries[0].period, HistoryTimeFrame::thisMonth);
            EXPECT_EQ(history->trafficQueries[0].billingStartDay, day);
        } else {
            EXPECT_TRUE(history->trafficQueries.empty());
        }
    }
}

TEST_F(SessionStatisticsTest, WithoutASessionNothingIsQueried) {
    q.run([&] { controller->setTimeFrames(TCT::month, TCT::month); });
    EXPECT_TRUE(history->trafficQueries.empty());
    EXPECT_TRUE(logs.contains("No session open, will update later"));
    // The first status opens a session and refreshes with the frames picked meanwhile.
    q.run([&] { controller->activationStatusChanged(activation(true, 1)); });
    // A single query, for the month and not the session, shows that the frames were remembered
    // although no session was open when they were set.
    ASSERT_EQ(history->trafficQueries.size(), 1u);
    EXPECT_EQ(history->trafficQueries[0].period, HistoryTimeFrame::thisMonth);
}

TEST_F(SessionStatisticsTest, AResetLiveMonitorCountsFromZeroWithoutAQuery) {
    auto status = activation(false, 1);
    status.liveMonitorReset = true;
    q.run([&] {
        // The frames come first, so the live monitor is already the report frame when the
        // monitoring session opens.
        controller->setTimeFrames(TCT::session, TCT::liveMonitor);
        controller->activationStatusChanged(status);
    });
    EXPECT_TRUE(history->trafficQueries.empty());
    ASSERT_EQ(presentation->live.size(), 1u);
    // The empty entry is the reset itself: the counters are cleared without waiting for an answer
    // from the history.
    EXPECT_TRUE(presentation->live[0].empty());
    EXPECT_FALSE(presentation->reapplied[0]);
    EXPECT_TRUE(logs.contains("Live monitor has been reset, ignoring DB statistics"));
}

TEST_F(SessionStatisticsTest, AResetRequestIsRefusedWhileFiltering) {
    q.run([&] {
        controller->setTimeFrames(TCT::session, TCT::liveMonitor);
        controller->activationStatusChanged(activation(true, 1));
        controller->userActivationRequest(UserActivationRequest{.resetLive = true});
    });
    // The session's own query is never answered here, so an entry could only have come from the
    // refused reset.
    EXPECT_TRUE(presentation->live.empty());
    EXPECT_TRUE(logs.contains("Cannot reset live monitor data when not in monitor mode"));
}

// The same failure is handled in two ways. While filtering, this session has no stored interval
// yet, so the live counters are set to empty with the reapply flag on. For the frozen report of
// the last session, nothing is published and the failure is only logged.
TEST_F(SessionStatisticsTest, AMissingIntervalEmptiesOnlyTheLiveCounters) {
    q.run([&] {
        controller->setTimeFrames(TCT::session, TCT::session);
        controller->activationStatusChanged(activation(true, 1));  // live: this session
    });
    ASSERT_EQ(history->trafficQueries.size(), 1u);
    q.run([&] { history->trafficQueries[0].onComplete(HistoryFailure::of(HistoryError::intervalDoesNotExist)); });
    ASSERT_EQ(presentation->live.size(), 1u);
    EXPECT_TRUE(presentation->live[0].empty());
    EXPECT_TRUE(presentation->reapplied[0]);

    q.run([&] { controller->activationStatusChanged(activation(false, 1)); });  // report: last session, frozen
    ASSERT_EQ(history->trafficQueries.size(), 2u);
    EXPECT_EQ(presentation->accounting, TrafficAccounting::remoteOnlyFrozen);
    q.run([&] { history->trafficQueries[1].onComplete(HistoryFailure::of(HistoryError::intervalDoesNotExist)); });
    // Still the one entry from the first half; the second failure adds neither live counters nor a
    // report.
    EXPECT_EQ(presentation->live.size(), 1u);
    EXPECT_TRUE(presentation->reports.empty());
    EXPECT_TRUE(logs.contains("Failed to compute statistics offset for the given timeframe: Interval does not exist"));
}

}  // namespace
}  // namespace kestovar
