/*
 * Exercises the operations that walk a tree of app bundles and those that change a shared domain
 * list. The fixture builds a chain of three bundles, so an effect on the leaf shows that the walk
 * goes deeper than direct children. The skip flag spares the bundle the walk starts from, not its
 * descendants. The list test reads its results partly from the list and partly from captured log
 * messages.
 */
#include <gtest/gtest.h>

#include "extension/model/TreeOperations.h"
#include "platform/log/Log.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"

namespace kestovar {
namespace {

std::shared_ptr<BackendAppBundle> bundle(const std::string& key) {
    return std::make_shared<BackendAppBundle>("id." + key, key, "", nullptr);
}

class TreeOperationsTest : public ::testing::Test {
protected:
    TreeOperationsTest() {
        top->addChild(middle);
        middle->addChild(leaf);
    }
    std::shared_ptr<BackendAppBundle> top = bundle("top"), middle = bundle("middle"), leaf = bundle("leaf");
};

TEST_F(TreeOperationsTest, ClearingMarksWithSkipKeepsTheFirstBundlesMark) {
    for (bool skip : {true, false}) {
        // Marks are set again on each pass, since the previous pass cleared them.
        for (auto& b : {top, middle, leaf}) b->evaluateRules = true;
        clearEvaluationMarks(top, skip);
        EXPECT_EQ(top->evaluateRules, skip);
        EXPECT_FALSE(middle->evaluateRules);
        EXPECT_FALSE(leaf->evaluateRules);
    }
}

TEST_F(TreeOperationsTest, RemovingRulesReleasesListsAndReportsEveryBundle) {
    auto shared = test::makeList(1, {"example.com"});
    // Set above the number of rules using the list, so the expected 5 - 2 = 3 shows one release
    // per rule, even though both rules share one list.
    shared->useCount = 5;
    auto withList = [&](int id) {
        auto rule = test::makeRule(id, RuleVerdict::block);
        rule->setDomains(shared);
        return rule;
    };
    top->setRules({withList(1), test::makeRule(2, RuleVerdict::allow)});
    leaf->setRules({withList(3)});
    // The leaf entry starts with a rule that must be replaced by an empty list, while the
    // unrelated entry has to survive. The middle bundle has no rules and still gets an entry and a
    // mark.
    XPCPayload::RuleSet into{{"other", {}}, {"leaf", {RuleTransport(std::nullopt, test::makeRule(9, RuleVerdict::allow))}}};
    removeRules(top, false, into);
    EXPECT_EQ(shared->useCount, 3);
    for (auto& b : {top, middle, leaf}) {
        EXPECT_TRUE(b->rules().empty());
        EXPECT_TRUE(b->evaluateRules);
        ASSERT_TRUE(into.contains(b->uniqueKey()));
        EXPECT_TRUE(into.at(b->uniqueKey()).empty());
    }
    EXPECT_TRUE(into.contains("other"));
}

TEST_F(TreeOperationsTest, RemovingRulesWithSkipLeavesTheFirstBundle) {
    top->setRules({test::makeRule(1, RuleVerdict::block)});
    leaf->setRules({test::makeRule(2, RuleVerdict::block)});
    XPCPayload::RuleSet into;
    removeRules(top, true, into);
    EXPECT_EQ(top->rules().size(), 1u);
    EXPECT_FALSE(top->evaluateRules);
    // A skipped bundle must not be reported, because an empty entry is how a bundle without rules
    // is announced.
    EXPECT_FALSE(into.contains("top"));
    EXPECT_TRUE(leaf->rules().empty());
}

class CapturingSink : public LogSink {
public:
    void write(const LogRecord& record) override { messages.push_back(record.message); }
    std::vector<std::string> messages;
};

TEST(DomainListOperationsTest, UpdateTakesDomainsOnlyFromTheSameList) {
    auto sink = std::make_shared<CapturingSink>();
    Log::addSink(sink);
    auto target = test::makeList(1, {"a.com"}, "old name");
    target->useCount = 2;
    updateDomainList(*target, *test::makeList(2, {"b.com"}));
    EXPECT_EQ(target->domains, std::set<std::string>{"a.com"});
    // The same id replaces the domains instead of merging them, so a.com is gone. Name and use
    // count stay those of the target.
    updateDomainList(*target, *test::makeList(1, {"c.com", "d.com"}, "new name"));
    EXPECT_EQ(target->domains, (std::set<std::string>{"c.com", "d.com"}));
    EXPECT_EQ(target->name(), "old name");
    EXPECT_EQ(target->useCount, 2);
    releaseDomainList(*target);
    EXPECT_EQ(target->useCount, 1);
    // Sinks are registered for the whole process, so this one is taken out before later tests log.
    Log::removeSink(sink);
    const auto logged = [&](const std::string& text) {
        return std::any_of(sink->messages.begin(), sink->messages.end(),
                           [&](const std::string& m) { return m.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("Tried to update a list with a different id"));
    EXPECT_TRUE(logged("Domain list " + test::uuid(1).uuidString() + " release. Use count 1"));
}

}  // namespace
}  // namespace kestovar
