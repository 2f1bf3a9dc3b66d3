// Rule sets the model sends to the extension, seen by a recording transport that
// can lose its connection: a toggle, lockdown and back, a profile switch and a
// reconnection, after which every rule goes out again.
#include <map>

#include "app/model/ModelSyncRuleSender.h"
#include "tests/app/model/PresentationModelFixture.h"

namespace kestovar {
namespace {

// Key -> number of rules, every rule a catch-all block.
using Sent = std::map<std::string, std::size_t>;

class PresentationRuleSyncTest : public test::PresentationModelFixture {
protected:
    bool connected = true;
    std::vector<Sent> sent;

    void SetUp() override {
        model->setRuleSetSender([this](const PresentationAppTreeModel::RuleSets& sets) {
            if (!connected) return false;
            Sent counts;
            for (const auto& [key, rules] : sets) {
                counts[key] = rules.size();
                for (const auto& rule : rules) {
                    EXPECT_EQ(rule->verdict(), RuleVerdict::block);
                    EXPECT_EQ(rule->priority(), 0);
                }
            }
            sent.push_back(counts);
            return true;
        });
        enter("browser");
        enter("mailer");
        settle();
        allow("mailer", true);  // unknown applications start blocked
        sent.clear();
    }
    void enter(const std::string& key) { send(Op::new_, XPCPayload::appBundle("__RootBundle", bundle(key))); }
    void allow(const std::string& key, bool enabled) {
        queue->sync([&] { model->bundleMap.at(key)->setEnabledByUser(enabled); });
        settle();
    }
    void mode(FilterMode filterMode) {
        queue->sync([&] { model->setFilterMode(filterMode); });
        settle();
    }
};

TEST_F(PresentationRuleSyncTest, AToggleSendsThatBundleAlone) {
    allow("browser", true);
    allow("browser", false);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Sent{{"browser", 0}}));
    EXPECT_EQ(sent[1], (Sent{{"browser", 1}}));
}

TEST_F(PresentationRuleSyncTest, LockdownSendsOneRootRuleAndNormalSendsEveryStateAgain) {
    mode(FilterMode::lockdown);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{{"__RootBundle", 1}, {"browser", 0}, {"mailer", 0}}));
    allow("mailer", false);  // decided, but not sent while locked down
    EXPECT_EQ(sent.size(), 1u);
    mode(FilterMode::normal);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Sent{{"__RootBundle", 0}, {"browser", 1}, {"mailer", 1}}));
    mode(FilterMode::passthrough);
    EXPECT_EQ(sent.back(), (Sent{{"__RootBundle", 0}, {"browser", 0}, {"mailer", 0}}));
    mode(FilterMode::passthrough);
    EXPECT_EQ(sent.size(), 3u) << "the same mode again sends nothing";
}

TEST_F(PresentationRuleSyncTest, AProfileSwitchSendsItsParkedStatesThenEachBundleOfTheTree) {
    std::unordered_map<std::string, ExtendedAppState> profile{
        {"browser", ExtendedAppState{"Browser", "", true, "/apps/browser", true, false}},
        {"editor", ExtendedAppState{"Editor", "", false, "/apps/editor", true, false}},
        {"__RootBundle", ExtendedAppState{"Root", "", true, "", true, false}}};
    queue->sync([&] { model->setParkedStates(profile); });
    settle();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{{"editor", 1}})) << "parked first; the root's key is in the tree";
    EXPECT_TRUE(logs.contains("Parked rules conflict with in-tree rules for key __RootBundle, keeping in-tree."));
    Sent perBundle;
    for (std::size_t i = 1; i < sent.size(); ++i) perBundle.insert(sent[i].begin(), sent[i].end());
    EXPECT_EQ(perBundle, (Sent{{"browser", 0}, {"mailer", 1}}));

    // The same profile in lockdown: the parked block waits for normal mode.
    mode(FilterMode::lockdown);
    sent.clear();
    queue->sync([&] { model->setParkedStates(profile); });
    settle();
    EXPECT_TRUE(sent.empty());
    mode(FilterMode::normal);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{{"__RootBundle", 0}, {"browser", 0}, {"editor", 1}, {"mailer", 1}}));
}

// Before: a rule set sent while the connection was down was dropped and never
// sent again, and the extension (which drops every rule when its last client
// goes) let the blocked application through after the reconnection.
TEST_F(PresentationRuleSyncTest, AfterAReconnectionEveryRuleIsSentAgain) {
    connected = false;
    allow("browser", false);  // lost: no connection
    EXPECT_TRUE(sent.empty());
    connected = true;
    // The new connection's whole model: wipe, the same applications, completion.
    send(Op::delete_, XPCPayload::empty());
    enter("browser");
    enter("mailer");
    settle();
    sent.clear();
    send(Op::update, XPCPayload::completed());
    settle();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (Sent{{"__RootBundle", 0}, {"browser", 1}, {"mailer", 0}}));
    EXPECT_TRUE(logs.contains("RESYNCING ALL RULES"));
}

// Each re-announced application used to send its own rule set while the
// refresh was applied (its carried state set again), then the whole tree went
// out: N + 1 messages where one says it all.
TEST_F(PresentationRuleSyncTest, AFullRefreshOfFiveBundlesSendsOneRuleSet) {
    for (const char* key : {"editor", "player", "shell"}) enter(key);
    settle();
    allow("player", true);
    sent.clear();

    send(Op::delete_, XPCPayload::empty());
    for (const char* key : {"browser", "mailer", "editor", "player", "shell"}) enter(key);
    send(Op::update, XPCPayload::completed());
    settle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{{"__RootBundle", 0}, {"browser", 1}, {"mailer", 0}, {"editor", 1}, {"player", 0},
                             {"shell", 1}}));

    // Once the model is in step, a toggle sends its bundle alone again.
    allow("shell", true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Sent{{"shell", 0}}));
}

TEST_F(PresentationRuleSyncTest, UnknownBundleIsLoggedAndNothingSent) {
    queue->sync([&] { model->sendRules("nowhere", false, std::nullopt); });
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logs.contains("Unknown bundle nowhere, cannot send rules"));
}

TEST(RuleTransportTest, EachRuleTravelsWithItsDomainListIdentifier) {
    auto blocked = PresentationAppTreeModel::requestedRules(false);
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_NE(blocked[0]->id(), PresentationAppTreeModel::requestedRules(false)[0]->id()) << "a fresh id each time";
    EXPECT_TRUE(PresentationAppTreeModel::requestedRules(true).empty());
    auto listed = PresentationAppTreeModel::requestedRules(false);
    const UUID list = UUID::random();
    listed[0]->setDomains(std::make_shared<DomainList>(list, "ads", std::set<std::string>{"ads.example"}));
    const auto payload = ruleSetPayload({{"a", blocked}, {"b", listed}, {"c", {}}});
    ASSERT_EQ(payload.size(), 3u);
    EXPECT_EQ(payload.at("a").at(0).domainListIdentifier, std::nullopt);
    EXPECT_EQ(payload.at("b").at(0).domainListIdentifier, list);
    EXPECT_TRUE(payload.at("c").empty());
    // Without a client there is no connection: nothing is sent, nothing fails.
    EXPECT_FALSE(modelSyncRuleSender({})(PresentationAppTreeModel::RuleSets{{"a", blocked}}));
}

}  // namespace
}  // namespace kestovar
