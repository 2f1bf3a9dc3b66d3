/*
 * Ties rule sets and domain lists together in the model and checks both sides of the link. Rules
 * are set for a bundle key and name their lists by identifier; a key without a bundle sends them
 * to the parked rules instead. A list may arrive before or after the rules that name it, and the
 * tests cover both orders, then replacement, removal and logging. Effects are read from the
 * model's maps, the use counts, the evaluation marks and the outcome of evaluating a throwaway
 * flow.
 */
#include <gtest/gtest.h>

#include <functional>

#include "extension/model/RuleEvaluation.h"
#include "platform/log/Log.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"
#include "tests/support/LogLines.h"

namespace kestovar {
namespace {

using test::FakeProcess;
using test::uuid;

class MasterRulesTest : public test::MasterTreeTest {
protected:
    // The flow has to come before the lookup: the bundle enters the map with it, and at() throws
    // on a missing key. The updates this queues are cleared so that a test sees only its own.
    MasterRulesTest() {
        processes->table[10] = FakeProcess{"/usr/bin/browser"};
        auto f = socketFlow(1, 10);
        flow = newFlow(f).flow;
        bundle = model->bundleMap.at("/usr/bin/browser");
        model->pendingUpdates.clear();
    }
    // The list identifier is only a reference, so the list need not exist yet. Without one the
    // rule applies to every host.
    RuleTransport blockList(int ruleId, std::optional<int> listId, std::int64_t priority = 0) {
        return RuleTransport(listId ? std::optional<UUID>(uuid(*listId)) : std::nullopt,
                             test::makeRule(ruleId, RuleVerdict::block, priority));
    }
    // Whether the bundle's first rule matches a flow to `hostName`.
    bool firstRuleMatches(const std::string& hostName) {
        // This flow is never added to the model, so asking leaves the flow map and the pending
        // updates alone. front() needs at least one rule, so rules must be set first.
        auto f = std::make_shared<Flow>(uuid(77), nullptr);
        f->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), hostName, 443));
        return evaluate(*bundle->rules().front(), *f).match;
    }
    std::shared_ptr<BackendFlow> flow;
    std::shared_ptr<BackendAppBundle> bundle;
};

TEST_F(MasterRulesTest, RulesAreSortedByPriorityThenByIdentifierText) {
    // Rules 1 to 4 have priorities 0, 9, 0, 9. The nines lead, and among equals the greater
    // identifier text comes first, which gives 4, 2, 3, 1.
    model->setRules({blockList(1, std::nullopt, 0), blockList(2, std::nullopt, 9), blockList(3, std::nullopt, 0),
                     blockList(4, std::nullopt, 9)},
                    bundle->uniqueKey());
    std::vector<UUID> order;
    for (const auto& r : bundle->rules()) order.push_back(r->id());
    EXPECT_EQ(order, (std::vector<UUID>{uuid(4), uuid(2), uuid(3), uuid(1)}));
    EXPECT_TRUE(bundle->evaluateRules);
}

TEST_F(MasterRulesTest, ARuleWhoseListHasNotArrivedMatchesNoHostUntilItDoes) {
    model->setRules({blockList(1, 50)}, bundle->uniqueKey());
    // The rule already holds a list object while it waits, which sets it apart from a rule without
    // a list. The identifier is kept among the awaited lists, not in the map.
    ASSERT_TRUE(bundle->rules().front()->domains());
    EXPECT_TRUE(model->awaitedDomainLists().contains(uuid(50)));
    EXPECT_FALSE(model->domainListMap.contains(uuid(50)));
    // Not a block-all: without its list the rule matches nothing.
    EXPECT_FALSE(firstRuleMatches("example.com"));
    EXPECT_FALSE(firstRuleMatches("other.org"));

    // Setting the rules has marked the bundle already. Without clearing that, the check after the
    // update would pass even if the arrival marked nothing.
    clearEvaluationMarks(model->root, false);
    EXPECT_TRUE(model->updateDomainList(test::makeList(50, {"example.com"}, "Ads")));
    EXPECT_TRUE(bundle->evaluateRules);  // the caller evaluates the bundle's flows again
    EXPECT_TRUE(firstRuleMatches("example.com"));
    EXPECT_FALSE(firstRuleMatches("other.org"));
    EXPECT_FALSE(model->awaitedDomainLists().contains(uuid(50)));
    const auto& list = model->domainListMap.at(uuid(50));
    EXPECT_EQ(list->name(), "Ads");
    EXPECT_EQ(list->useCount, 1);
    // This compares pointers: rule and map share one list object, so later changes to the list
    // reach the rule.
    EXPECT_EQ(bundle->rules().front()->domains(), list);
}

TEST_F(MasterRulesTest, ParkedRulesWaitingForAListTakeItWhenItArrives) {
    model->setRules({blockList(1, 50)}, "not.yet");
    // False although a rule was waiting: a parked rule has no bundle yet, so there are no flows to
    // evaluate again.
    EXPECT_FALSE(model->updateDomainList(test::makeList(50, {"example.com"})));
    EXPECT_EQ(model->parkedRules.at("not.yet").front()->domains(), model->domainListMap.at(uuid(50)));
    EXPECT_EQ(model->domainListMap.at(uuid(50))->useCount, 1);
}

TEST_F(MasterRulesTest, AKnownListIsUpdatedInPlaceWithoutReevaluation) {
    model->updateDomainList(test::makeList(50, {"a.com"}, "Old"));
    model->setRules({blockList(1, 50)}, bundle->uniqueKey());
    clearEvaluationMarks(model->root, false);
    // The domains change inside the shared list object, so the rule sees b.com at once although no
    // bundle is marked. The name is not taken over and stays "Old".
    EXPECT_FALSE(model->updateDomainList(test::makeList(50, {"b.com"}, "New")));
    EXPECT_FALSE(bundle->evaluateRules);
    EXPECT_TRUE(firstRuleMatches("b.com"));
    EXPECT_EQ(model->domainListMap.at(uuid(50))->name(), "Old");
}

TEST_F(MasterRulesTest, ReplacedRulesReleaseTheirLists) {
    model->updateDomainList(test::makeList(50, {"a.com"}));
    model->updateDomainList(test::makeList(51, {"b.com"}));
    model->setRules({blockList(1, 50), blockList(2, 50)}, bundle->uniqueKey());
    // The count goes by rules, not by bundles: two rules of one bundle naming the same list make
    // 2.
    EXPECT_EQ(model->domainListMap.at(uuid(50))->useCount, 2);
    model->setRules({blockList(3, 51)}, bundle->uniqueKey());
    // A list that drops to zero here stays in the map; losing its last rule through replacement
    // does not delete it.
    EXPECT_EQ(model->domainListMap.at(uuid(50))->useCount, 0);
    EXPECT_EQ(model->domainListMap.at(uuid(51))->useCount, 1);
    // Replacing a rule set by one using the same list keeps its count.
    model->setRules({blockList(4, 51)}, bundle->uniqueKey());
    EXPECT_EQ(model->domainListMap.at(uuid(51))->useCount, 1);
    // Parked rules too, and an awaited list nobody uses any more is forgotten.
    model->setRules({blockList(5, 51), blockList(6, 60)}, "parked.key");
    // One use is the bundle's rule 4, the other the parked rule 5.
    EXPECT_EQ(model->domainListMap.at(uuid(51))->useCount, 2);
    model->setRules({}, "parked.key");
    EXPECT_EQ(model->domainListMap.at(uuid(51))->useCount, 1);
    EXPECT_FALSE(model->awaitedDomainLists().contains(uuid(60)));
}

TEST_F(MasterRulesTest, ListsAreKeptInLowerCaseAndMatchHostsInAnyCase) {
    // New, awaited and known lists alike.
    model->setRules({blockList(1, 50)}, bundle->uniqueKey());
    // List 50 is awaited by rule 1 at this point and known at its next update; list 51 further
    // down is new and has no rule.
    model->updateDomainList(test::makeList(50, {"Ads.EXAMPLE", "tracker.example"}));
    EXPECT_EQ(model->domainListMap.at(uuid(50))->domains,
              (std::set<std::string>{"ads.example", "tracker.example"}));
    EXPECT_TRUE(firstRuleMatches("aDs.example"));
    model->updateDomainList(test::makeList(50, {"Other.Example"}));
    EXPECT_EQ(model->domainListMap.at(uuid(50))->domains, (std::set<std::string>{"other.example"}));
    EXPECT_TRUE(firstRuleMatches("OTHER.example"));
    // An update replaces the whole set instead of adding to it, so the earlier domains stop
    // matching.
    EXPECT_FALSE(firstRuleMatches("ads.example"));
    model->updateDomainList(test::makeList(51, {"MiXeD.test"}));
    EXPECT_EQ(model->domainListMap.at(uuid(51))->domains, (std::set<std::string>{"mixed.test"}));
}

TEST_F(MasterRulesTest, RulesForAnUnknownBundleAreParked) {
    model->setRules({blockList(1, std::nullopt)}, "later.app");
    EXPECT_EQ(model->parkedRules.at("later.app").size(), 1u);
    EXPECT_FALSE(model->bundleMap.contains("later.app"));
}

TEST_F(MasterRulesTest, RemovingAllRulesReportsEveryBundleAndParkedKeyAndDropsUnusedLists) {
    model->updateDomainList(test::makeList(50, {"a.com"}));
    model->updateDomainList(test::makeList(51, {"b.com"}));
    model->setRules({blockList(1, 50)}, bundle->uniqueKey());
    model->setRules({blockList(2, 50), blockList(3, 70)}, "parked.key");
    model->pendingUpdates.clear();
    model->removeAllRules();
    ASSERT_EQ(model->pendingUpdates.size(), 1u);
    // The payload comes back as a pointer that is null for another kind, hence the check before it
    // is used.
    const auto* ruleSet = model->pendingUpdates[0].volatileUpdate->payload().get<XPCPayload::BundleRuleSetPayload>();
    ASSERT_NE(ruleSet, nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, rules] : ruleSet->ruleSets) {
        keys.push_back(key);
        EXPECT_TRUE(rules.empty());
    }
    // The root bundle is reported though no rules were set for it here. The keys come in byte
    // order: '/' before '_' before 'p'.
    EXPECT_EQ(keys, (std::vector<std::string>{"/usr/bin/browser", "__RootBundle", "parked.key"}));
    EXPECT_TRUE(model->parkedRules.empty());
    // List 51 never had a rule, and list 50 has just lost both of its own.
    EXPECT_TRUE(model->domainListMap.empty());
    EXPECT_TRUE(model->awaitedDomainLists().empty());
    EXPECT_TRUE(bundle->rules().empty());
}

TEST_F(MasterRulesTest, DeletingAListInUseKeepsIt) {
    model->updateDomainList(test::makeList(50, {"a.com"}));
    model->updateDomainList(test::makeList(51, {"b.com"}));
    model->setRules({blockList(1, 50)}, bundle->uniqueKey());
    // List 50 has one use and survives, list 51 has none and goes. The same test applies to
    // removing all lists below, where the unused list 52 goes.
    model->deleteDomainList(uuid(50));
    model->deleteDomainList(uuid(51));
    EXPECT_TRUE(model->domainListMap.contains(uuid(50)));
    EXPECT_FALSE(model->domainListMap.contains(uuid(51)));
    model->updateDomainList(test::makeList(52, {"c.com"}));
    model->removeAllDomainLists();
    EXPECT_EQ(model->domainListMap.size(), 1u);
}

TEST_F(MasterRulesTest, ARuleWithoutAListMatchesEveryHost) {
    model->setRules({blockList(1, std::nullopt)}, bundle->uniqueKey());
    EXPECT_TRUE(firstRuleMatches("anything.example"));
}

// Names that reach the filter from the application's channel or from /proc
// are the sender's text: a huge one must not make a huge log line, nor one
// with a line break a second, forged line.
TEST_F(MasterRulesTest, NamesFromPeersAndProcessesAreLoggedEscapedAndCut) {
    // `n` tells the feeds apart, so that each one is news to the model.
    struct Site {
        // The start of the log message to look for; feed makes the model write it for a given
        // name.
        const char* line;
        std::function<void(const std::string&, int)> feed;
    };
    const std::vector<Site> sites = {
        {"Updated domain list ",
         [this](const std::string& name, int n) {
             // A fresh identifier each time matters because a known list keeps its old name, so a
             // repeated one would not take the new name.
             model->updateDomainList(test::makeList(60 + n, {"a.com"}, name));
         }},
        {"Parked 1 rules for bundle ",
         [this](const std::string& name, int) {
             model->setRules({blockList(1, std::nullopt)}, name);
         }},
        {"New process ",
         [this](const std::string& name, int n) {
             // The path is read from the process table, so the entry goes in before the flow that
             // refers to it.
             processes->table[20 + n] = FakeProcess{name};
             newFlow(socketFlow(20 + n, 20 + n));
         }},
    };
    // The first name is 8 × 1,048,576 = 8,388,608 characters long, the second holds a line break.
    const std::vector<std::string> names = {std::string(8u << 20, 'x'), "/usr/bin/ok\nkestovar: forged line"};
    // The level is shared by the whole process, so it is saved here and restored after the loop.
    // The loop uses EXPECT, which does not return early and skip that.
    const auto level = Log::minimumLevel();
    Log::setMinimumLevel(LogLevel::debug);
    int n = 0;
    for (const auto& site : sites) {
        for (const auto& name : names) {
            // Cut to 40 characters, or a failure would print the huge name in full.
            SCOPED_TRACE(std::string(site.line) + name.substr(0, 40));
            LogCapture capture;
            site.feed(name, n++);
            EXPECT_TRUE(testing::boundedSingleLines(capture, site.line));
        }
    }
    Log::setMinimumLevel(level);
}

}  // namespace
}  // namespace kestovar
