/*
 * Checks how the choice of time frames becomes a statistics query. A table-driven test passes each
 * row through planStatisticsQuery and compares the resulting period, session type, live flag,
 * unsupported flag, accounting and resolution with the row. A second test checks the two helpers
 * that turn a traffic category into a live or a frozen accounting value. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include "app/sessions/StatisticsQueryPlan.h"

namespace kestovar {
namespace {

using TCT = TrafficCounterType;
using HTF = HistoryTimeFrame;
using ST = Session::SessionType;

// One row of the table: the filter switch and the frame in force, then the expected plan.
// Accounting and resolution have no column because the loop derives them from live and period.
struct PlanCase {
    bool filter;
    TCT frame;
    HTF period;
    ST type;
    bool live;
    bool unsupported;
};

TEST(StatisticsQueryPlan, EachFrameQueriesItsPeriod) {
    const PlanCase cases[] = {
        // With the filter on the history frame applies; every plain and "All" frame feeds the live counters.
        {true, TCT::session, HTF::thisSession, ST::filtering, true, false},
        {true, TCT::today, HTF::today, ST::filtering, true, false},
        {true, TCT::todayAll, HTF::today, ST::filtering, true, false},
        {true, TCT::week, HTF::thisWeek, ST::filtering, true, false},
        {true, TCT::weekAll, HTF::thisWeek, ST::filtering, true, false},
        {true, TCT::month, HTF::thisMonth, ST::filtering, true, false},
        {true, TCT::monthAll, HTF::thisMonth, ST::filtering, true, false},
        {true, TCT::liveMonitor, HTF::today, ST::filtering, true, true},
        {true, TCT::sessionAll, HTF::today, ST::filtering, true, true},
        // With it off the report frame applies: plain frames freeze, the others stay live.
        {false, TCT::session, HTF::lastSession, ST::filtering, false, false},
        {false, TCT::today, HTF::today, ST::filtering, false, false},
        {false, TCT::week, HTF::thisWeek, ST::filtering, false, false},
        {false, TCT::month, HTF::thisMonth, ST::filtering, false, false},
        {false, TCT::liveMonitor, HTF::thisSession, ST::monitoring, true, false},
        {false, TCT::todayAll, HTF::today, ST::both, true, false},
        {false, TCT::weekAll, HTF::thisWeek, ST::both, true, false},
        {false, TCT::monthAll, HTF::thisMonth, ST::both, true, false},
        {false, TCT::sessionAll, HTF::today, ST::both, true, true},
        {false, TCT::undefined, HTF::today, ST::both, true, true},
    };
    for (const auto& c : cases) {
        // The frame not in force is fixed at a value with a different outcome: with the filter on,
        // a planner reading monthAll by mistake would answer thisMonth for the session row.
        SCOPED_TRACE(::testing::Message() << "filter " << c.filter << " frame " << static_cast<int>(c.frame));
        // The frame not in force must not matter.
        const auto plan = c.filter ? planStatisticsQuery(true, c.frame, TCT::monthAll, TrafficAccountingCategory::both)
                                   : planStatisticsQuery(false, TCT::today, c.frame, TrafficAccountingCategory::both);
        EXPECT_EQ(plan.period, c.period);
        EXPECT_EQ(plan.sessionType, c.type);
        EXPECT_EQ(plan.updateLiveStats, c.live);
        EXPECT_EQ(plan.unsupported, c.unsupported);
        // The category is both throughout, so live alone decides: the report row for week expects
        // bothFrozen, the one for weekAll bothLive.
        EXPECT_EQ(plan.accounting, c.live ? TrafficAccounting::bothLive : TrafficAccounting::bothFrozen);
        // High resolution goes with the two session periods; the report frame liveMonitor gets it
        // too, as its period is thisSession.
        EXPECT_EQ(plan.highResolution(), c.period == HTF::thisSession || c.period == HTF::lastSession);
    }
}

// The table covers the category both, which leaves remote and local to check here.
TEST(StatisticsQueryPlan, AccountingFollowsTheCategory) {
    EXPECT_EQ(liveAccounting(TrafficAccountingCategory::remote), TrafficAccounting::remoteOnlyLive);
    EXPECT_EQ(liveAccounting(TrafficAccountingCategory::local), TrafficAccounting::localOnlyLive);
    EXPECT_EQ(frozenAccounting(TrafficAccountingCategory::remote), TrafficAccounting::remoteOnlyFrozen);
    EXPECT_EQ(frozenAccounting(TrafficAccountingCategory::local), TrafficAccounting::localOnlyFrozen);
}

}  // namespace
}  // namespace kestovar
