// The root's data-limit accounting: auxiliary totals, ratios and one threshold
// event per crossing, in either direction.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "app/model/PresentationRootBundle.h"

namespace kestovar {
namespace {

using Event = std::pair<ThresholdType, std::int64_t>;

// The amount goes into the third field, filtered input, which counts towards the limit.
StatisticsStruct remoteUsage(std::int64_t filtered) { return StatisticsStruct{0, 0, filtered, 0, 0}; }

class PresentationRootBundleTest : public ::testing::Test {
protected:
    std::shared_ptr<PresentationRootBundle> root = std::make_shared<PresentationRootBundle>();
    std::vector<Event> events;
    // The sink writes into events through this. Members are destroyed in reverse order, so the
    // subscription ends before the vector and the root go.
    Cancellable subscription = root->monitorSubject().sink([this](const Event& e) { events.push_back(e); });

    // Replaces the totals instead of adding to them: 950 followed by 850 leaves 850. The cutoff
    // comes before the warning in the argument list, although it is the higher of the two by
    // default.
    void offsets(std::int64_t usage, std::int64_t max, std::int64_t cutoff = 900, std::int64_t warning = 800) {
        root->setAuxiliaryTotals({}, remoteUsage(usage), max, cutoff, warning);
    }
    // Adds to the totals already there, so it tests crossings made by traffic, whereas offsets
    // tests those made by new settings.
    void report(FlowTrafficClass trafficClass, const StatisticsStruct& delta) {
        root->addStatisticsDelta(std::nullopt, trafficClass, StatisticsDelta(delta), true);
    }
    // Hands over the events seen since the last call and empties the list, so each check covers
    // one step only.
    std::vector<Event> take() { return std::exchange(events, {}); }
};

TEST_F(PresentationRootBundleTest, AFreshRootHasNoLimitAndSaysNothing) {
    // With infinite ratios no finite usage can reach a threshold, so a fresh root needs no special
    // limit to stay quiet.
    EXPECT_TRUE(std::isinf(root->warningRatio()));
    EXPECT_TRUE(std::isinf(root->alarmRatio()));
    EXPECT_FALSE(root->warningReached());
    EXPECT_FALSE(root->cutoffReached());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(root->identifier(), "kestovar.group.rootBundle");
    EXPECT_EQ(root->uniqueKey(), "__RootBundle");
}

TEST_F(PresentationRootBundleTest, UsageWalksThroughWarningAndAlarm) {
    // 850 lies at or above the warning of 800 and below the cutoff of 900; the ratios are 800/1000
    // and 900/1000.
    offsets(850, 1000);
    EXPECT_DOUBLE_EQ(root->warningRatio(), 0.8);
    EXPECT_DOUBLE_EQ(root->alarmRatio(), 0.9);
    EXPECT_TRUE(root->warningReached());
    EXPECT_EQ(take(), (std::vector<Event>{{ThresholdType::warning, 850}}));

    // Both filtered directions count: 850 + 30 + 20 = 900. That equals the cutoff exactly, so
    // reaching it is enough and it need not be exceeded.
    report(FlowTrafficClass::remote, {0, 0, 30, 20, 0});
    EXPECT_TRUE(root->cutoffReached());
    EXPECT_EQ(take(), (std::vector<Event>{{ThresholdType::alarm, 900}}));

    report(FlowTrafficClass::remote, {0, 0, 1, 0, 0});  // still above: nothing new
    EXPECT_TRUE(take().empty());
}

// Each row: the state the root is brought into, then new offsets and what follows.
struct Crossing {
    const char* name;
    std::int64_t firstUsage;
    std::int64_t secondUsage;
    std::vector<Event> secondEvents;
    bool warning;
    bool cutoff;
};

TEST_F(PresentationRootBundleTest, NewOffsetsMoveTheStateDownOnePublishedStepAtATime) {
    const Crossing rows[] = {
        {"alarm, then below both thresholds", 950, 100, {{ThresholdType::none, 100}}, false, false},
        // Between the two thresholds the warning still holds: the alarm steps down to it.
        {"alarm, then between the thresholds", 950, 850, {{ThresholdType::warning, 850}}, true, false},
        {"warning, then still between", 820, 850, {}, true, false},
        {"warning, then below both", 820, 10, {{ThresholdType::none, 10}}, false, false},
        {"alarm, then still above the cutoff", 950, 920, {}, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a root without history, since the events depend on the state before. The
        // subscription has to be renewed after it, because the old one listens to the discarded
        // root.
        root = std::make_shared<PresentationRootBundle>();
        subscription = root->monitorSubject().sink([this](const Event& e) { events.push_back(e); });
        offsets(row.firstUsage, 1000);
        // Drops the events of the first offsets, so that only those of the transition are
        // compared.
        take();
        offsets(row.secondUsage, 1000);
        EXPECT_EQ(take(), row.secondEvents);
        EXPECT_EQ(root->warningReached(), row.warning);
        EXPECT_EQ(root->cutoffReached(), row.cutoff);
    }
}

TEST_F(PresentationRootBundleTest, AnAlarmThatStepsDownCanBeRaisedAgain) {
    offsets(950, 1000);
    offsets(850, 1000);
    // 850 + 60 = 910 crosses the cutoff again. Stepping down to the warning must rearm the alarm,
    // or this third event would be missing.
    report(FlowTrafficClass::remote, {0, 0, 60, 0, 0});
    EXPECT_EQ(take(), (std::vector<Event>{{ThresholdType::alarm, 950},
                                          {ThresholdType::warning, 850},
                                          {ThresholdType::alarm, 910}}));
}

TEST_F(PresentationRootBundleTest, ALimitOfZeroRaisesTheAlarmWithItsEventOnce) {
    // Usage of 5 is far below 800 and 900, so the alarm comes from the zero limit itself. It is
    // published directly, with no warning event before it, though warningReached holds too.
    offsets(5, 0);
    EXPECT_TRUE(root->cutoffReached());
    EXPECT_TRUE(root->warningReached());
    EXPECT_EQ(take(), (std::vector<Event>{{ThresholdType::alarm, 5}}));
    report(FlowTrafficClass::remote, {0, 0, 1, 0, 0});
    EXPECT_TRUE(take().empty());

    // A negative maximum means no limit. The event that ends the alarm carries 0 and not the usage
    // of 5, and repeating the call stays silent because the state is already none.
    offsets(5, -1);  // no limit any more
    EXPECT_FALSE(root->cutoffReached());
    EXPECT_FALSE(root->warningReached());
    EXPECT_EQ(take(), (std::vector<Event>{{ThresholdType::none, 0}}));
    offsets(5, -1);
    EXPECT_TRUE(take().empty());
}

TEST_F(PresentationRootBundleTest, ANegativeWarningThresholdCountsAsReachedAtOnce) {
    // Usage of 10 is below the cutoff of 900, so only the warning is raised.
    offsets(10, 1000, 900, -1);
    EXPECT_EQ(take(), (std::vector<Event>{{ThresholdType::warning, 10}}));
}

TEST_F(PresentationRootBundleTest, OnlyRemoteFilteredBytesCountTowardsTheLimit) {
    offsets(0, 1000);
    report(FlowTrafficClass::remote, {5000, 5000, 0, 0, 0});
    // Loopback and local traffic share the local totals: 950 in, 50 out, and the later of the
    // times 3 and 2. Counted towards the limit, the 950 alone would raise the alarm.
    report(FlowTrafficClass::loopback, {0, 0, 950, 0, 3});
    report(FlowTrafficClass::local, {0, 0, 0, 50, 2});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(root->monitoredUsage(), 0);
    EXPECT_EQ(root->auxLocalTotals(), (StatisticsStruct{0, 0, 950, 50, 3}));
    EXPECT_EQ(root->auxRemoteTotals(), (StatisticsStruct{5000, 5000, 0, 0, 0}));
}

TEST_F(PresentationRootBundleTest, DisplayedValuesFollowTheTotalsAndKeepTheProgressWithoutALimit) {
    root->setAuxiliaryTotals({0, 0, 7, 3, 0}, remoteUsage(250), 1000, 900, 800);
    // Displayed values change on this call: 7 + 3 = 10 local bytes, and 250 / 1000 = 0.25
    // progress.
    root->updateDisplayedValues();
    EXPECT_EQ(root->totalLocalAuxBytes(), 10);
    EXPECT_EQ(root->totalRemoteAuxBytes(), 250);
    EXPECT_DOUBLE_EQ(root->monitoredProgress(), 0.25);
    // A limit of zero gives nothing to divide by, so the progress stays at 0.25 while the byte
    // total moves on to 500.
    offsets(500, 0);
    root->updateDisplayedValues();
    EXPECT_EQ(root->totalRemoteAuxBytes(), 500);
    EXPECT_DOUBLE_EQ(root->monitoredProgress(), 0.25);
}

}  // namespace
}  // namespace kestovar
