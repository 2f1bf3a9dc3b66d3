#include "shared/model/ProcessFlows.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::TestBackendFlow;

UUID numbered(std::uint64_t n) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return UUID(bytes);
}

// What the set holds, read through its iteration: each identifier once, with its flow.
std::map<UUID, std::shared_ptr<Flow>> iterated(const ProcessFlows& flows) {
    std::map<UUID, std::shared_ptr<Flow>> seen;
    for (const auto& [id, flow] : flows) {
        EXPECT_TRUE(seen.emplace(id, flow).second) << id.uuidString();
    }
    return seen;
}

// Adds and removals in random order against a plain map: the first entries live
// in the process and the rest in a hash map, so entries cross between the two
// as the set grows and shrinks, and a removed inline entry leaves a hole that
// the last one fills.
TEST(ProcessFlowsTest, BehavesAsAMapThroughGrowthAndShrinking) {
    std::mt19937_64 random(40);
    ProcessFlows flows;
    std::map<UUID, std::shared_ptr<Flow>> expected;
    // Few identifiers, so that adds meet held ones and removals meet missing ones.
    for (std::size_t limit : {3u, 12u, 40u, 2u, 1u}) {
        for (int step = 0; step < 4000; ++step) {
            const UUID id = numbered(random() % limit);
            if (random() % 2) {
                auto flow = std::make_shared<TestBackendFlow>(id);
                const bool added = expected.try_emplace(id, flow).second;
                ASSERT_EQ(flows.tryEmplace(id, flow), added) << step;
            } else {
                const auto held = expected.find(id);
                const auto taken = flows.take(id);
                ASSERT_EQ(taken, held == expected.end() ? nullptr : held->second) << step;
                if (held != expected.end()) expected.erase(held);
            }
            ASSERT_EQ(flows.size(), expected.size());
            ASSERT_EQ(flows.empty(), expected.empty());
            ASSERT_EQ(flows.contains(id), expected.contains(id));
            if (const auto found = flows.find(id); found != flows.end()) {
                EXPECT_EQ(found->first, id);
                EXPECT_EQ(found->second, expected.at(id));
            }
        }
        EXPECT_EQ(iterated(flows), expected) << "up to " << limit << " identifiers";
    }
}

TEST(ProcessFlowsTest, AHeldIdentifierIsRefusedWhereverItLives) {
    ProcessFlows flows;
    std::vector<std::shared_ptr<Flow>> first;
    for (std::uint64_t n = 0; n < ProcessFlows::kInline + 3; ++n) {
        first.push_back(std::make_shared<TestBackendFlow>(numbered(n)));
        ASSERT_TRUE(flows.tryEmplace(numbered(n), first.back()));
    }
    // Free an inline place: an identifier held in the hash map must not take it.
    ASSERT_TRUE(flows.take(numbered(0)));
    for (std::uint64_t n = 1; n < first.size(); ++n) {
        EXPECT_FALSE(flows.tryEmplace(numbered(n), std::make_shared<TestBackendFlow>(numbered(n)))) << n;
        EXPECT_EQ(flows.find(numbered(n))->second, first[n]) << n;
    }
    EXPECT_EQ(flows.size(), first.size() - 1);
}

TEST(ProcessFlowsTest, ReleasesItsFlowsWhenClearedAndWhenItGoes) {
    // Inline entries and hash-map entries alike.
    std::vector<std::shared_ptr<Flow>> all;
    for (std::uint64_t n = 0; n < ProcessFlows::kInline + 6; ++n)
        all.push_back(std::make_shared<TestBackendFlow>(numbered(n)));
    {
        ProcessFlows flows;
        for (const auto& flow : all) flows.tryEmplace(flow->identifier(), flow);
        for (const auto& flow : all) {
            EXPECT_EQ(flow.use_count(), 2);
        }
        flows.clear();
        EXPECT_TRUE(flows.empty());
        EXPECT_EQ(flows.begin(), flows.end());
        for (const auto& flow : all) {
            EXPECT_EQ(flow.use_count(), 1);
        }
        for (const auto& flow : all) flows.tryEmplace(flow->identifier(), flow);
    }
    for (const auto& flow : all) {
        EXPECT_EQ(flow.use_count(), 1);
    }
}

}  // namespace
}  // namespace kestovar
