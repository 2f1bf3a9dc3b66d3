// Bundles of the presentation tree: sorting with a defined order for ties, the
// allowed state and its rule sync, displayed values and visible items.
#include <algorithm>
#include <map>

#include "app/model/PresentationDomain.h"
#include "shared/settings/Keys.h"
#include "tests/app/model/PresentationModelFixture.h"

namespace kestovar {
namespace {

using RuleSets = std::map<std::string, std::vector<std::shared_ptr<PresentationRule>>>;

// The rule sender is replaced by a recorder, so each batch the model sends can be examined in
// order.
class PresentationBundleTest : public test::PresentationModelFixture {
protected:
    std::vector<RuleSets> sent;
    void SetUp() override {
        // Listed whatever their traffic: these tests are about the tree, not the list's thresholds.
        ASSERT_TRUE(keys::showAllApplications().write(true));
        // Returning true reports the sets as sent, as the real sender does while it has a
        // connection.
        model->setRuleSetSender([this](const RuleSets& sets) {
            sent.push_back(sets);
            return true;
        });
    }
    // The map belongs to the tree's queue, so the lookup runs there and hands out a shared
    // pointer. An unknown key throws instead of adding an empty entry.
    std::shared_ptr<PresentationBundle> at(const std::string& key) {
        return queue->syncResult([&] { return model->bundleMap.at(key); });
    }
};

// Children with the same sort key used to keep the order of the child set, which
// is its hash order: it changed from run to run and between refreshes.
TEST_F(PresentationBundleTest, ChildrenWithEqualSortKeysAreOrderedByUniqueKey) {
    std::vector<std::string> keys;
    // 7 and 24 share no factor, so each number from 0 to 23 appears exactly once, in the scrambled
    // order 0, 7, 14, 21, 4 and so on.
    for (int i = 0; i < 24; ++i) keys.push_back("app" + std::to_string((i * 7) % 24));
    for (const auto& key : keys) send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle(key, "Same name")));
    // This key sorts last but its name sorts first, so finding it in front proves that the key
    // only settles ties between equal names.
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("zzz", "A first")));
    // Keys are compared as text, so "app10" comes before "app2" in the expected order.
    std::sort(keys.begin(), keys.end());
    queue->sync([&] {
        model->root->setSortClosure(model->comparator(AppSortOrder::name));
        model->root->sortChildBundles();
        std::vector<std::string> order;
        for (const auto& b : model->root->sortedChildBundles()) order.push_back(b->uniqueKey());
        ASSERT_EQ(order.size(), 25u);
        EXPECT_EQ(order.front(), "zzz");
        EXPECT_EQ(std::vector<std::string>(order.begin() + 1, order.end()), keys);
    });
}

TEST_F(PresentationBundleTest, TheFilterDecidesWhichChildrenAreListedAndVisible) {
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("shown")));
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("hidden")));
    send(Op::new_, XPCPayload::appProcess("shown", std::make_shared<PresentationProcess>("/bin/p", 3)));
    queue->sync([&] {
        model->root->setFilterClosure([](const PresentationBundle& b) { return b.uniqueKey() != "hidden"; });
        // The root counts as one of its own visible items. Process 3 is not in the set, because
        // only the root and its listed bundles are returned here.
        const auto rootItems = model->root->visibleItems(UISynchronizationType::fullWithVisibilitySetUpdate);
        EXPECT_EQ(rootItems, (std::unordered_set<AppTreeItem>{AppTreeItem::bundle(model->root),
                                                              AppTreeItem::bundle(model->bundleMap.at("shown"))}));
        EXPECT_EQ(model->root->sortedChildBundles().size(), 1u);
        const auto shown = model->bundleMap.at("shown");
        // A shallow pass returns a single item although the bundle has a process. The full pass
        // below also brings in the process.
        EXPECT_EQ(shown->visibleItems(UISynchronizationType::shallow).size(), 1u);
        const auto items = shown->visibleItems(UISynchronizationType::fullWithVisibilitySetUpdate);
        EXPECT_TRUE(items.count(AppTreeItem::process(model->processMap.at(3))));
        ASSERT_EQ(shown->sortedChildProcesses().size(), 1u);
    });
}

TEST_F(PresentationBundleTest, TheUsersToggleMarksTheBundleAndSendsItsRules) {
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app")));  // unknown apps default to block
    settle();
    auto app = at("app");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().at("app").size(), 1u);
    // Clearing the list drops the batches caused by adding the bundle, so the count below covers
    // the toggle alone.
    sent.clear();
    // Setting an unchanged value still counts as a decision by the user, so it must not be skipped
    // as a change without effect.
    queue->sync([&] { app->setEnabledByUser(false); });  // the same value: still touched and sent
    settle();
    EXPECT_TRUE(app->userTouched());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("app").front()->verdict(), RuleVerdict::block);
    queue->sync([&] { app->setEnabledByUser(true); });
    settle();
    // An enabled app needs no blocking rule, but its key is still sent with an empty list. If the
    // key were missing, at() would throw.
    EXPECT_TRUE(sent.back().at("app").empty());
}

TEST_F(PresentationBundleTest, ABundleWithoutModelTogglesWithoutRulesAndShowsNoTotals) {
    // This bundle is never entered in the tree, so it has no model to ask for accounting or to
    // send rules through. Toggling must still change its own state, and the display calls must
    // cope without a model.
    auto loose = bundle("loose");
    loose->setEnabledByUser(false);
    EXPECT_FALSE(loose->enabled());
    EXPECT_TRUE(loose->userTouched());
    loose->updateDisplayedValues();
    loose->present();
    settle();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logs.contains("No model set, traffic accounting display disabled"));
}

TEST_F(PresentationBundleTest, DisplayedValuesFollowTheTrafficAccounting) {
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app")));
    auto app = at("app");
    queue->sync([&] {
        // 100 remote input bytes and 10 local output bytes keep the two classes apart in every sum
        // below. The local delta has no domain but still counts.
        app->addStatisticsDelta("example.com", FlowTrafficClass::remote, StatisticsDelta({100, 0, 0, 0, 0}), true);
        app->addStatisticsDelta(std::nullopt, FlowTrafficClass::local, StatisticsDelta({0, 10, 0, 0, 0}), true);
        // The live rows give 100 + 10, 100 and 10. The frozen row is 0 because the deltas went
        // only into the live statistics.
        const std::pair<TrafficAccounting, std::int64_t> rows[] = {
            {TrafficAccounting::bothLive, 110},
            {TrafficAccounting::remoteOnlyLive, 100},
            {TrafficAccounting::localOnlyLive, 10},
            {TrafficAccounting::bothFrozen, 0},
        };
        for (const auto& [accounting, total] : rows) {
            model->setTrafficAccounting(accounting);
            app->updateDisplayedValues();
            EXPECT_EQ(app->displayedTotalBytes(), total);
            // The local total follows the choice between live and frozen but not the one between
            // local and remote, so it stays 10 even under remoteOnlyLive.
            EXPECT_EQ(app->totalLocalBytes(), accounting == TrafficAccounting::bothFrozen ? 0 : 10);
        }
        model->setTrafficAccounting(TrafficAccounting::remoteOnlyLive);
        model->root->sortChildBundles();
        // The last explicit update of app ran under bothFrozen and showed 0. Seeing 100 here means
        // the displayed values were brought up to date again after the accounting changed.
        EXPECT_EQ(model->rootBundle()->displayedTopUsage(), 100);
        app->refreshStatisticsLists();
        // Only the delta for example.com is listed, since the other one was local.
        ASSERT_EQ(app->remoteStatistics().size(), 1u);
        EXPECT_EQ(app->remoteStatistics()[0]->model(), model);
    });
}

TEST_F(PresentationBundleTest, HistoryTotalsReachTheParentsOnlyWhenAsked) {
    send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle("app")));
    auto app = at("app");
    const DomainTotals remote{{std::string("example.com"), StatisticsDelta({5, 5, 0, 0, 1})}};
    queue->sync([&] {
        // The first argument holds local totals and the second remote ones. With the flag false
        // the bundle gets its 5 input bytes, but the root stays at 0.
        app->applyHistoryTotals(std::nullopt, remote, false);
        EXPECT_EQ(app->statistics().totalRemote().value.input, 5);
        EXPECT_EQ(model->root->statistics().total().value.input, 0);
        app->applyHistoryTotals(std::nullopt, remote, true);
        // The root has 5 and not 10: the second call passes up only its own totals and does not
        // make up for the first.
        EXPECT_EQ(model->root->statistics().total().value.input, 5);
        // Here the totals go in the local position, so they appear under local in the frozen
        // statistics. They reach the root without any flag.
        app->applyHistoryTotalsToFrozen(remote, std::nullopt);
        EXPECT_EQ(model->root->frozenStatistics().totalLocal().value.output, 5);
    });
}

}  // namespace
}  // namespace kestovar
