// History totals against the real history store: what a session booked and
// saved, read back after a restart and applied to a new tree, gives the same
// totals; increments taken for a sample not yet in the history stay counted;
// the offsets and domain removal.
#include <gtest/gtest.h>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationProcess.h"
#include "app/model/PresentationRootBundle.h"
#include "platform/log/Log.h"
#include "tests/app/history/HistoryTestSupport.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

// What the session controller hands the model: the history's answer by application.
PresentationAppTreeModel::HistoryTotals historyTotals(const TrafficByApp& traffic) {
    PresentationAppTreeModel::HistoryTotals totals;
    for (const auto& [key, app] : traffic) {
        auto table = [](const DomainTraffic& side) -> std::optional<DomainTotals> {
            // A side without traffic becomes nullopt, not an empty table.
            if (side.empty()) return std::nullopt;
            return DomainTotals(side.begin(), side.end());
        };
        totals[key] = {table(app.local), table(app.remote)};
    }
    return totals;
}

// A small tree for booking and reading back traffic. The helper sits below mailer, so bytes booked
// on it also count in mailer and in the root bundle.
struct Tree {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("test.model");
    std::shared_ptr<PresentationAppTreeModel> model =
        PresentationAppTreeModel::make(queue, std::make_shared<PresentationRootBundle>());

    // Parents are entered before their children. The flush makes sure the bundles are in bundleMap
    // before book() or total() look them up with at(), which throws for a missing key.
    Tree() {
        enter("browser", "__RootBundle");
        enter("mailer", "__RootBundle");
        enter("helper|mailer", "mailer");
        queue->flush();
    }
    void enter(const std::string& key, const std::string& parent) {
        auto b = std::make_shared<PresentationBundle>("id." + key, key, key, "/apps/" + key, "", true, false);
        model->apply(std::make_shared<const SerializedUpdate>(Op::new_, XPCPayload::appBundle(parent, b)));
    }
    // Books input and output bytes on one bundle, with no filtered bytes and no activity time. It
    // runs synchronously on the tree's queue, so the bytes are counted when the call returns.
    void book(const std::string& key, const std::optional<std::string>& domain, FlowTrafficClass side,
              std::int64_t in, std::int64_t out) {
        queue->sync([&] {
            model->bundleMap.at(key)->addStatisticsDelta(domain, side,
                                                         StatisticsDelta(StatisticsStruct{in, out, 0, 0, 0}), true);
        });
    }
    std::int64_t total(const std::string& key) {
        return queue->syncResult([&] {
            return StatisticsRepositoryBase::totalBytes(model->bundleMap.at(key)->statistics().total().value);
        });
    }
    std::int64_t remote(const std::string& key) {
        return queue->syncResult([&] {
            return StatisticsRepositoryBase::totalBytes(model->bundleMap.at(key)->statistics().totalRemote().value);
        });
    }
};

// Turns the increments taken from the tree into a sample the history store can save. The interval
// covers the 60 seconds before end, matching the clock steps of the test below, so consecutive
// samples meet without overlapping.
SampleSet sample(const PresentationAppTreeModel::TakenDeltas& taken, const UUID& session, Date end) {
    SampleSet set;
    set.interval = DateInterval{end - 60, end};
    set.sessionId = session;
    set.sessionType = Session::SessionType::monitoring;
    set.profileId = 1;
    for (const auto& [key, deltas] : *taken.byBundle) {
        SampleSet::Entry entry;
        // A side without increments keeps the entry's default, but the entry itself is added for
        // every key taken.
        if (deltas.local) entry.local = DomainTraffic(deltas.local->begin(), deltas.local->end());
        if (deltas.remote) entry.remote = DomainTraffic(deltas.remote->begin(), deltas.remote->end());
        set.entries[key] = entry;
    }
    return set;
}

TEST(PresentationHistoryTotalsTest, TotalsReappliedAfterARestartEqualTheSessionsLiveTotals) {
    testing::StoreHarness harness;
    const std::vector<std::string> keys{"__RootBundle", "browser", "mailer", "helper|mailer"};
    std::map<std::string, std::int64_t> live;
    {
        auto store = harness.open();
        const UUID session = UUID::random();
        store->openSession(harness.clock->now(), session, Session::SessionType::monitoring, 1);
        Tree tree;
        tree.book("browser", "example.com", FlowTrafficClass::remote, 1200, 300);
        tree.book("helper|mailer", "mail.example", FlowTrafficClass::remote, 45000, 2100);
        tree.book("mailer", std::nullopt, FlowTrafficClass::local, 700, 70);
        for (int minute = 1; minute <= 3; ++minute) {
            // Each round takes and saves before it books, so bytes booked in one round belong to
            // the next sample. The 750000 bytes of round three are therefore only in the last
            // sample, taken after the loop.
            harness.clock->advance(60);
            auto taken = tree.queue->syncResult([&] { return tree.model->takeDeltas(); });
            // The callback tells the tree that the history now holds this sample. It refers to the
            // local tree, so the store's pending work has to finish before the tree goes out of
            // scope; the waits below see to that.
            store->save(sample(taken, session, harness.clock->now()),
                        [&tree, sequence = taken.sequence] { tree.model->deltasRecorded(sequence); });
            tree.book("browser", "video.example", FlowTrafficClass::remote, 250000 * minute, 4000);
        }
        harness.clock->advance(60);
        auto last = tree.queue->syncResult([&] { return tree.model->takeDeltas(); });
        store->save(sample(last, session, harness.clock->now()));
        store->waitForPendingWork();
        store->closeSession(harness.clock->now(), session);
        store->waitForPendingWork();
        // Booked by now: 1513500 bytes on browser (1500 plus three video bookings of 254000,
        // 504000 and 754000 bytes), and 47870 on mailer including its helper's 47100.
        for (const auto& key : keys) live[key] = tree.total(key);
    }
    // Without traffic the comparison after the restart would hold trivially as 0 equals 0.
    ASSERT_GT(live["__RootBundle"], 0);

    auto store = harness.open();  // the next run of the application
    // This tree has the same bundles but no traffic of its own, so whatever it shows afterwards
    // came from the store.
    Tree restarted;
    auto totals = historyTotals(harness.traffic(*store, testing::everything(), true));
    restarted.queue->sync([&] { restarted.model->applyHistoryTotals(totals, true, true); });
    for (const auto& key : keys) {
        EXPECT_EQ(restarted.total(key), live[key]) << key;
    }
    // applyHistoryTotals works on the caller's object and takes out what it applies. A set of
    // totals can therefore not be applied twice, which is why the next test builds a new one for
    // each call.
    EXPECT_TRUE(totals.empty());
}

// Before: the increments taken for a sample left the tree at once. Totals
// re-applied while that sample was still being written lacked them for good.
TEST(PresentationHistoryTotalsTest, IncrementsOfASampleNotYetRecordedStayInTheTotals) {
    Tree tree;
    tree.book("browser", "example.com", FlowTrafficClass::remote, 500, 0);
    // The 500 bytes are now taken but not reported as recorded. The 200 booked next belong to no
    // sample yet.
    auto taken = tree.queue->syncResult([&] { return tree.model->takeDeltas(); });
    tree.book("browser", "example.com", FlowTrafficClass::remote, 200, 0);

    PresentationAppTreeModel::HistoryTotals nothingYet;
    // The history knows nothing, so the result is made of increments alone: 500 taken and
    // unrecorded plus 200 not taken gives 700.
    tree.queue->sync([&] { tree.model->applyHistoryTotals(nothingYet, true, true); });
    EXPECT_EQ(tree.remote("browser"), 700);
    EXPECT_EQ(tree.remote("__RootBundle"), 700);

    // Recorded: the history's answer now holds the 500 bytes.
    tree.queue->sync([&] { tree.model->deltasRecorded(taken.sequence); });
    PresentationAppTreeModel::HistoryTotals recorded{
        {"browser", {std::nullopt, DomainTotals{{"example.com", StatisticsDelta(StatisticsStruct{500, 0, 0, 0, 0})}}}}};
    // The 500 bytes now come from the history and the 200 from the tree. Had deltasRecorded() not
    // dropped the taken increments first, the 500 would count twice and give 1200.
    tree.queue->sync([&] { tree.model->applyHistoryTotals(recorded, true, true); });
    EXPECT_EQ(tree.remote("browser"), 700);
    EXPECT_EQ(tree.remote("__RootBundle"), 700);

    // Without re-applying, only the history counts.
    PresentationAppTreeModel::HistoryTotals again{
        {"browser", {std::nullopt, DomainTotals{{"example.com", StatisticsDelta(StatisticsStruct{500, 0, 0, 0, 0})}}}}};
    // With false as the second argument the 200 outstanding bytes are left out, so 500 remains.
    tree.queue->sync([&] { tree.model->applyHistoryTotals(again, false, true); });
    EXPECT_EQ(tree.remote("browser"), 500);
}

TEST(PresentationHistoryTotalsTest, UnknownApplicationsAreLoggedAndOffsetsReachTheRoot) {
    LogCapture logs;
    Tree tree;
    // The key has no bundle in the tree. It is logged even though neither side carries a table.
    PresentationAppTreeModel::HistoryTotals totals{{"gone.app", {std::nullopt, std::nullopt}}};
    tree.queue->sync([&] { tree.model->applyHistoryTotals(totals, true, true); });
    EXPECT_TRUE(logs.contains("Apps in history but not in current bundle hierarchy:\nThis is an error and the "
                              "bundles should be recreated."));
    EXPECT_TRUE(logs.contains("gone.app"));
    EXPECT_TRUE(logs.contains("Starting periodic statistics cleanup and coalescing"));

    tree.queue->sync([&] {
        tree.model->setAuxiliaryOffsets(StatisticsStruct{1, 2, 3, 4, 0}, StatisticsStruct{5, 6, 7, 8, 0}, -1, -1, -1);
    });
    EXPECT_TRUE(logs.contains("threshold=-1 cutoff=-1, warning=-1"));
    // The second structure passed above is the remote offset; the first one must not show up here.
    EXPECT_EQ(tree.model->rootBundle()->auxRemoteTotals(), (StatisticsStruct{5, 6, 7, 8, 0}));
}

TEST(PresentationHistoryTotalsTest, RemovedDomainsLeaveEveryLiveTableButNotTheReports) {
    Tree tree;
    auto process = std::make_shared<PresentationProcess>("/bin/helper", 9);
    tree.model->apply(std::make_shared<const SerializedUpdate>(Op::new_, XPCPayload::appProcess("helper|mailer", process)));
    tree.queue->flush();
    tree.book("helper|mailer", "secret.example", FlowTrafficClass::remote, 100, 0);
    tree.queue->sync([&] {
        // The process and frozen tables are filled directly, so that each kind of table holds the
        // domain before the removal.
        tree.model->processMap.at(9)->statistics().add("secret.example", FlowTrafficClass::remote,
                                                       StatisticsDelta(StatisticsStruct{100, 0, 0, 0, 0}), false);
        tree.model->bundleMap.at("mailer")->frozenStatistics().add(
            "secret.example", FlowTrafficClass::remote, StatisticsDelta(StatisticsStruct{100, 0, 0, 0, 0}), false);
    });
    // With the flag set, "example" also covers names below it, here "secret.example".
    tree.model->removeDomains({DomainRemoval{"example", true}});
    // The removal was requested from the test's thread; the flush waits until the tree's queue has
    // carried it out.
    tree.queue->flush();
    tree.queue->sync([&] {
        for (const char* key : {"__RootBundle", "mailer", "helper|mailer"}) {
            const auto& table = tree.model->bundleMap.at(key)->statistics().perDomainRemote();
            EXPECT_FALSE(table.count("secret.example")) << key;
            // The bytes are not lost with the name: they move to the entry without a domain. The
            // assertion also protects the at() below, which would throw if that entry were
            // missing.
            ASSERT_TRUE(table.count(std::nullopt)) << key;
            // All three levels show 100, because the helper's booking was counted in each of its
            // ancestors.
            EXPECT_EQ(table.at(std::nullopt)->statistics().input, 100) << key;
        }
        EXPECT_FALSE(tree.model->processMap.at(9)->statistics().perDomainRemote().count("secret.example"));
        // Frozen statistics back the reports, so the removal has to pass them over.
        EXPECT_TRUE(tree.model->bundleMap.at("mailer")->frozenStatistics().perDomainRemote().count("secret.example"));
    });
}

}  // namespace
}  // namespace kestovar
