// Erasing domains from the history and the live statistics together.
#include "app/domains/DomainErasure.h"
#include "app/model/PresentationBundle.h"
#include "app/model/PresentationRootBundle.h"
#include "tests/app/history/HistoryTestSupport.h"

namespace kestovar::testing {
namespace {

// Checks that one erase call clears a base domain from both the history database and a bundle's
// live statistics, while the traffic itself stays counted under a missing name. The first test
// saves a sample set, fills the live repositories with similar hosts, erases, and compares
// database rows and live tables, using keys() to reduce a table to its names. The second looks at
// the removal list alone, which needs neither store nor model.
std::set<DomainKey> keys(const DomainStatisticsRepository::DomainTable& table) {
    std::set<DomainKey> names;
    for (const auto& [key, entry] : table) names.insert(key);
    return names;
}

TEST(DomainErasureTest, ErasingABaseDomainRemovesItsNamesFromTheHistoryAndTheLiveStatistics) {
    StoreHarness harness;
    auto store = harness.open();
    const Date t = referenceNow();
    SampleSet set;
    set.interval = DateInterval{t, t + 60.0};
    set.sessionId = UUID::random();
    set.entries["app.one"].remote = DomainTraffic{{"www.example.com", delta(10)}, {"notexample.com", delta(7)}};
    std::promise<void> saved;
    // The save reports through a callback, so the promise holds the test back until it has
    // finished and the erasure has rows to find.
    store->save(set, [&saved](HistoryResult<HistoryDone>) { saved.set_value(); });
    saved.get_future().get();

    auto queue = DispatchQueue::make("test.erasure.model");
    auto model = std::make_shared<PresentationAppTreeModel>(queue, std::make_shared<PresentationRootBundle>());
    auto bundle = std::make_shared<PresentationBundle>("id.app.one", "app.one", "One", "/apps/one", "", true, false);
    model->bundleMap.emplace("app.one", bundle);
    for (auto* repository : {&bundle->statistics(), &bundle->frozenStatistics()}) {
        repository->add("www.example.com", FlowTrafficClass::remote, delta(10), true);
        repository->add("example.com", FlowTrafficClass::remote, delta(2), true);
        repository->add("notexample.com", FlowTrafficClass::remote, delta(7), true);
    }

    const auto result = harness.await<HistoryDone>(
        [&](auto done) { DomainErasure::erase(model, store, {"example.com"}, {}, done); });
    ASSERT_TRUE(result.ok());
    // Lets work still waiting on the model's queue finish before the live tables are read below.
    queue->flush();

    auto db = harness.connect();
    // The pattern '%example.com' also matches notexample.com, which must survive, so that name is
    // excluded explicitly.
    EXPECT_EQ(countRows(db, "SELECT COUNT(*) FROM domain WHERE name LIKE '%example.com' AND name != 'notexample.com'"),
              0);
    EXPECT_EQ(countRows(db, "SELECT SUM(input) FROM sample JOIN domain ON domainId = domain.id WHERE name = "
                            "'notexample.com'"),
              7);
    EXPECT_EQ(countRows(db, "SELECT SUM(input) FROM sample JOIN domain ON domainId = domain.id WHERE name IS NULL"),
              10);
    const std::set<DomainKey> left{std::nullopt, "notexample.com"};
    for (auto* repository : {&bundle->statistics(), &bundle->frozenStatistics()}) {
        EXPECT_EQ(keys(repository->perDomainRemote()), left);
        EXPECT_EQ(repository->perDomainRemote().at(std::nullopt)->statistics().input, 12);
        EXPECT_EQ(repository->perDomainRemoteDelta().count("www.example.com"), 0u);
        EXPECT_EQ(repository->perDomainRemoteDelta().count("notexample.com"), 1u);
    }
}

TEST(DomainErasureTest, EmptyNamesRemoveNothing) {
    EXPECT_TRUE(DomainErasure::removals({""}, {""}).empty());
    const auto list = DomainErasure::removals({"example.com"}, {"mail.example.org"});
    ASSERT_EQ(list.size(), 2u);
    // The name from the first list is removed with its subdomains, the one from the second without
    // suffix matching.
    EXPECT_TRUE(list[0].matchSuffix);
    EXPECT_FALSE(list[1].matchSuffix);
}

}  // namespace
}  // namespace kestovar::testing
