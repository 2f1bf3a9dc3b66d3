// What the engine hands the kernel after rule changes: the executables of
// applications whose rules block every flow, and of those never blocked.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/extension/engine/EngineTestSupport.h"

namespace kestovar::test {
namespace {

class RecordingKernelPolicy : public KernelPolicy {
public:
    void applyKernelPolicy(const KernelPolicyRules& rules) override {
        std::lock_guard lock(mutex_);
        applied_.push_back(rules);
    }
    std::vector<KernelPolicyRules> applied() {
        std::lock_guard lock(mutex_);
        return applied_;
    }

private:
    std::mutex mutex_;
    std::vector<KernelPolicyRules> applied_;
};

// Real files, so that their identity can be read.
constexpr const char* blockedPath = "/bin/sh";
constexpr const char* otherPath = "/bin/ls";

std::shared_ptr<Rule> ruleWithPorts(int id, RuleVerdict verdict, std::int64_t priority = 0) {
    return std::make_shared<Rule>(uuid(id), verdict, std::nullopt, std::nullopt, std::nullopt, PortRange(443, 443),
                                  FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, priority);
}

class KernelPolicyFeedTest : public EngineTest {
protected:
    KernelPolicyFeedTest() {
        processes->table[30] = FakeProcess{blockedPath};
        processes->table[40] = FakeProcess{otherPath};
        engine->enabled = true;
        onModel([&] { engine->setKernelPolicy(policy); });
        newFlow(open(30, "93.184.216.34", 443));
        newFlow(open(40, "93.184.216.34", 443));
    }
    KernelPolicyRules last() {
        engine->modelQueue()->flush();
        const auto applied = policy->applied();
        return applied.empty() ? KernelPolicyRules{} : applied.back();
    }

    std::shared_ptr<RecordingKernelPolicy> policy = std::make_shared<RecordingKernelPolicy>();
    const ExecutableFile blocked = *ExecutableFile::at(blockedPath);
    const ExecutableFile other = *ExecutableFile::at(otherPath);
};

TEST_F(KernelPolicyFeedTest, OnlyRulesThatBlockEveryFlowReachTheKernel) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Rule>> rules;
        bool blockedInKernel;
    };
    // Higher priorities are tried first.
    const Case cases[] = {
        {"a block of every flow", {makeRule(1, RuleVerdict::block)}, true},
        {"a block of some ports only", {ruleWithPorts(2, RuleVerdict::block)}, false},
        {"a quick allow of some ports first", {ruleWithPorts(3, RuleVerdict::allowQuick, 1), makeRule(4, RuleVerdict::block)}, false},
        {"a plain allow first does not stop the block", {makeRule(5, RuleVerdict::allow, 1), makeRule(6, RuleVerdict::block)}, true},
        {"a quick allow of everything", {makeRule(7, RuleVerdict::allowQuick, 1), makeRule(8, RuleVerdict::block)}, false},
        {"a block tried before a quick allow", {makeRule(9, RuleVerdict::allowQuick), makeRule(10, RuleVerdict::block, 1)}, true},
        {"no rules", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setRules(blockedPath, c.rules);
        const auto rules = last();
        EXPECT_EQ(rules.blockedExecutables.count(blocked), c.blockedInKernel ? 1u : 0u);
        EXPECT_EQ(rules.blockedExecutables.count(other), 0u) << "another application's rules are its own";
        EXPECT_FALSE(rules.fullLockdown) << "the engine's lockdown is rules the application sends";
    }
}

TEST_F(KernelPolicyFeedTest, FilteringOffBlocksNothingAndUnchangedRulesAreNotSentAgain) {
    setRules(blockedPath, {makeRule(1, RuleVerdict::block)});
    EXPECT_EQ(last().blockedExecutables, std::set<ExecutableFile>{blocked});
    const auto sentBefore = policy->applied().size();
    onModel([&] { engine->reevaluateAllRules(); });
    EXPECT_EQ(policy->applied().size(), sentBefore) << "nothing changed";

    engine->enabled = false;
    onModel([&] { engine->reevaluateAllRules(); });
    EXPECT_TRUE(last().blockedExecutables.empty());
    engine->enabled = true;
    onModel([&] { engine->removeAllRules(); });
    EXPECT_TRUE(last().blockedExecutables.empty());
}

TEST_F(KernelPolicyFeedTest, ApplicationsThatMayNotBeBlockedAreExemptUnlessInLockdown) {
    setRules(blockedPath, {makeRule(1, RuleVerdict::block)});
    const auto otherBundle = bundle(otherPath);
    ASSERT_TRUE(otherBundle);
    onModel([&] { otherBundle->setAllowsBlocking(false); });
    setRules(otherPath, {makeRule(2, RuleVerdict::block)});
    auto rules = last();
    EXPECT_EQ(rules.exemptExecutables, std::set<ExecutableFile>{other});
    EXPECT_EQ(rules.blockedExecutables, std::set<ExecutableFile>{blocked});

    engine->fullLockdown = true;
    onModel([&] { engine->reevaluateAllRules(); });
    rules = last();
    EXPECT_TRUE(rules.exemptExecutables.empty());
    EXPECT_EQ(rules.blockedExecutables, (std::set<ExecutableFile>{blocked, other}));
}

TEST_F(KernelPolicyFeedTest, AFlowBlockedByTheEngineAddsItsNewExecutable) {
    // Rules that came before the application's first flow: the kernel learns its executable from that flow.
    const char* laterPath = "/bin/cat";
    setRules(laterPath, {makeRule(1, RuleVerdict::block)});
    const auto later = *ExecutableFile::at(laterPath);
    EXPECT_EQ(last().blockedExecutables.count(later), 0u);
    processes->table[50] = FakeProcess{laterPath};
    EXPECT_EQ(newFlow(open(50, "93.184.216.34", 443)), FlowVerdict::block);
    EXPECT_EQ(last().blockedExecutables.count(later), 1u);
}

}  // namespace
}  // namespace kestovar::test
