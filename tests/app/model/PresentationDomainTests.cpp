// A domain line of the top-domain lists: its identity, its counters and its
// refresh requests, which (unlike the other nodes') are dropped below the pending level.
#include <unordered_set>

#include "app/model/PresentationDomain.h"
#include "tests/app/model/PresentationModelFixture.h"

namespace kestovar {
namespace {

// Every test listens to the fixture model's sync subject, so a refresh request that reaches the
// model shows up as one more element in posted, and a request the domain drops leaves posted
// unchanged.
class PresentationDomainTest : public test::PresentationModelFixture {
protected:
    // Declared before the subscription: the sink appends to it through this, so it must be
    // constructed first and destroyed last.
    std::vector<AppTreeItem> posted;
    Cancellable subscription =
        model->syncSubject().sink([this](const auto& item) { posted.push_back(item.element); });
};

TEST_F(PresentationDomainTest, IdsNameTheSideTheRepositoryAndTheDomain) {
    // The id is the side, a colon, the repository, a bar and the domain. Without a domain nothing
    // follows the bar, so "local:app|" still differs from any named domain.
    EXPECT_EQ(PresentationDomain("example.com", "app", true).id(), "remote:app|example.com");
    EXPECT_EQ(PresentationDomain(std::nullopt, "app", false).id(), "local:app|");
    // Counters take no part in equality: a carries traffic, b has none, and they still compare
    // equal.
    PresentationDomain a("example.com", "app", true, {1, 2, 3, 4, 5});
    PresentationDomain b("example.com", "app", true);
    EXPECT_EQ(a, b);
    EXPECT_EQ(AppTreeItem::domain(std::make_shared<PresentationDomain>("x.com", "1", true)),
              AppTreeItem::domain(std::make_shared<PresentationDomain>("x.com", "1", true)));
    EXPECT_NE(AppTreeItem::domain(std::make_shared<PresentationDomain>("x.com", "1", true)),
              AppTreeItem::domain(std::make_shared<PresentationDomain>("x.com", "1", false)));
}

TEST_F(PresentationDomainTest, AddingSumsTheCountersAndKeepsTheLaterActivity) {
    auto domain = std::make_shared<PresentationDomain>("example.com", "app", true, StatisticsStruct{1, 2, 3, 4, 50});
    domain->add(StatisticsDelta(StatisticsStruct{10, 20, 30, 40, 20}));
    // The four byte counters add up (1+10, 2+20, 3+30, 4+40), while the last activity is the
    // larger of 50 and 20.
    EXPECT_EQ(domain->statistics(), (StatisticsStruct{11, 22, 33, 44, 50}));
    domain->merge(PresentationDomain("other.com", "app", true, {0, 0, 0, 0, 60}));
    EXPECT_EQ(domain->statistics().lastActivity, 60);
    // The input is already 11 here, so a plain sum would overflow. It stops at INT64_MAX instead.
    domain->add(StatisticsDelta(StatisticsStruct{INT64_MAX, 0, 0, 0, 0}));
    EXPECT_EQ(domain->statistics().input, INT64_MAX);
}

TEST_F(PresentationDomainTest, ARequestBelowThePendingLevelIsDroppedWhole) {
    auto domain = std::make_shared<PresentationDomain>("example.com", "app", true);
    domain->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);  // no model: raised, not sent
    EXPECT_EQ(domain->needsSync(), UISynchronizationType::shallow);
    EXPECT_TRUE(posted.empty());
    // Without a model there is nowhere to present the domain, so the call has no effect on the
    // fixture's model.
    domain->present();
    EXPECT_FALSE(model->currentPresentedItem());

    domain->setModel(model);
    domain->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
    // Shallow ranks below the pending full level, so this neither lowers the level nor posts a
    // second item.
    domain->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
    EXPECT_EQ(domain->needsSync(), UISynchronizationType::full);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(PresentationDomainTest, SynchronisingPublishesTotalsWithTheFilteredBytes) {
    auto domain = std::make_shared<PresentationDomain>("example.com", "app", true, StatisticsStruct{1, 2, 3, 4, 0});
    int changes = 0;
    auto watch = domain->objectWillChange().sink([&](bool) { ++changes; });
    domain->synchronize();  // nothing pending
    EXPECT_EQ(changes, 0);
    // The published totals are still 0 although the counters hold bytes: they follow the counters
    // only when a pending synchronisation runs.
    EXPECT_EQ(domain->totalInput(), 0);
    // An empty delta changes no counter but still leaves a refresh pending, which lets the next
    // synchronize() publish.
    domain->add(StatisticsDelta{});
    domain->synchronize();
    EXPECT_EQ(changes, 1);
    // Input 1 plus filtered input 3. The output below is likewise 2 plus 4.
    EXPECT_EQ(domain->totalInput(), 4);
    EXPECT_EQ(domain->totalOutput(), 6);
    EXPECT_EQ(domain->needsSync(), UISynchronizationType::none);
}

TEST_F(PresentationDomainTest, PresentingTheSameDomainTwiceOnlyRefreshes) {
    auto domain = std::make_shared<PresentationDomain>("secret.example", "app", true);
    domain->setModel(model);
    domain->present();
    ASSERT_TRUE(model->currentPresentedItem());
    EXPECT_EQ(model->currentPresentedItem()->asDomain(), domain);
    domain->present();
    EXPECT_EQ(model->visibilitySet(), (std::unordered_set<AppTreeItem>{AppTreeItem::domain(domain)}));
    EXPECT_TRUE(logs.contains("PresentationModel", "Presented item = Domain <private>"));
    EXPECT_FALSE(logs.contains("secret.example"));
}

}  // namespace
}  // namespace kestovar
