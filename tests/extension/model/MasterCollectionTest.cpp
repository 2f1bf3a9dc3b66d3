#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/extension/model/ExtensionModelTestSupport.h"

namespace kestovar {
namespace {

using test::FakeProcess;
using test::uuid;

long collectionTestResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(std::strlen("VmRSS:")));
    return -1;
}

class MasterCollectionTest : public test::MasterTreeTest {
protected:
    MasterCollectionTest() {
        processes->table[10] = FakeProcess{"/usr/bin/app"};
        processes->table[11] = FakeProcess{"/usr/bin/other"};
    }
    std::shared_ptr<BackendFlow> open(int id, ProcessId pid, int protocol, std::int64_t bytes = 0) {
        auto f = socketFlow(id, pid, protocol);
        auto flow = newFlow(f).flow;
        if (bytes > 0) model->updateStatistics(*f, bytes, 0);
        return flow;
    }
    bool has(int id) const { return model->flowMap.contains(uuid(id)); }
    std::vector<std::string> sentTexts() const { return texts(sent); }
    bool wasSent(const std::string& text) const {
        const auto all = sentTexts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
};

TEST_F(MasterCollectionTest, IdleFlowsByProtocolAndTraffic) {
    open(1, 10, 6);      // TCP, silent
    open(2, 10, 6, 1);   // TCP, moved a byte
    open(3, 10, 17);     // UDP
    clock->advance(170);
    model->collectGarbage();
    EXPECT_TRUE(has(1));  // silent TCP goes only after 180 s
    EXPECT_TRUE(has(2));
    EXPECT_TRUE(model->flowsMarkedForDeletion.contains(uuid(3)));  // UDP waits out the deferral
    clock->advance(20);
    model->collectGarbage();
    EXPECT_FALSE(has(1));
    EXPECT_TRUE(wasSent("Delete Flow " + uuid(1).uuidString()));
    EXPECT_TRUE(has(3));  // 20 s into its 30 s deferral
    clock->advance(11);
    settle();
    EXPECT_FALSE(has(3));
    EXPECT_TRUE(has(2));
    model->sendPendingUpdates();
    EXPECT_TRUE(wasSent("Delete Flow " + uuid(3).uuidString()));
    clock->advance(3600 - 201 - 1);
    model->collectGarbage();
    EXPECT_TRUE(has(2));
    clock->advance(1);
    model->collectGarbage();
    EXPECT_FALSE(has(2));
}

TEST_F(MasterCollectionTest, EndedAndReplacedProcessesGoWithTheirFlows) {
    open(1, 10, 6);
    open(2, 11, 6);
    processes->table.erase(10);
    processes->table[11].path = "/usr/bin/reused";
    model->collectGarbage();
    EXPECT_TRUE(model->processMap.empty());
    EXPECT_TRUE(model->flowMap.empty());
    EXPECT_TRUE(wasSent("Delete Process 10"));
    EXPECT_TRUE(wasSent("Delete Process 11"));
    EXPECT_TRUE(model->bundleMap.contains("/usr/bin/app"));  // bundles stay
}

// The end of a process is worth a line at the default level only when it moved
// a byte: short processes that only probe (a resolver's connected UDP socket)
// would otherwise fill the root log of a busy machine.
TEST_F(MasterCollectionTest, TheEndOfAProcessThatNeverMovedAByteIsLoggedAtDebugLevel) {
    struct Case {
        const char* name;
        std::int64_t bytes;
        bool flowGoneFirst;  // its flow was removed before the process ended
        LogLevel level;
    };
    const Case cases[] = {
        {"silent flow open", 0, false, LogLevel::debug},
        {"silent flow gone", 0, true, LogLevel::debug},
        {"busy flow open", 12, false, LogLevel::info},
        {"busy flow gone", 12, true, LogLevel::info},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        processes->table[10] = FakeProcess{"/usr/bin/app"};
        auto flow = open(++id, 10, 6, c.bytes);
        if (c.flowGoneFirst) model->removeFlow(flow);
        LogCapture logs;
        processes->table.erase(10);
        model->collectGarbage();
        ASSERT_FALSE(model->processMap.contains(10));
        std::vector<LogLevel> levels;
        for (const auto& record : logs.records())
            if (record.message == "Process 10 with path /usr/bin/app has terminated, removing…") levels.push_back(record.level);
        EXPECT_EQ(levels, std::vector<LogLevel>{c.level});
    }
}

TEST_F(MasterCollectionTest, AProcessWithAnotherStartTimeIsCollected) {
    open(1, 10, 6);
    processes->table[10].startTime = 99;
    model->collectGarbage();
    EXPECT_FALSE(model->processMap.contains(10));
}

TEST_F(MasterCollectionTest, TheTimerCollectsOnTheManualClock) {
    open(1, 10, 6);
    model->startGarbageCollection();
    for (int minute = 0; minute < 4; ++minute) {
        clock->advance(60);
        settle();
    }
    EXPECT_FALSE(has(1));
    EXPECT_TRUE(wasSent("Delete Flow " + uuid(1).uuidString()));
    model->stopGarbageCollection();
    open(2, 10, 6);
    clock->advance(600);
    settle();
    EXPECT_TRUE(has(2));
}

// A burst of closed UDP flows waits on one timer, not one each: a busy machine
// closes thousands a minute, and every timer is a wake-up of the clock and the model queue.
TEST_F(MasterCollectionTest, ABurstOfClosedUdpFlowsWaitsOnOneTimer) {
    for (int id = 1; id <= 50; ++id) open(id, 10, 17);
    const auto before = clock->pendingCount();
    for (int id = 1; id <= 50; ++id) {
        model->retireFlow(model->flowMap.at(uuid(id)));
        if (id == 25) clock->advance(0.5);
    }
    EXPECT_EQ(clock->pendingCount(), before + 1);
    clock->advance(29.25);
    settle();
    EXPECT_EQ(model->flowMap.size(), 50u) << "none goes before its 30 s";
    clock->advance(0.25);
    settle();
    EXPECT_EQ(model->flowMap.size(), 25u) << "the first 25 were retired half a second earlier";
    clock->advance(0.5);
    settle();
    EXPECT_EQ(model->flowMap.size(), 25u) << "the next deletion waits a second after the last one";
    clock->advance(0.5);
    settle();
    EXPECT_TRUE(model->flowMap.empty());
    EXPECT_TRUE(model->flowsMarkedForDeletion.empty());
    EXPECT_EQ(clock->pendingCount(), before);
}

// A UDP flow retired, active again, then retired again stays its full deferral
// from the second retirement: the first one's time no longer applies.
TEST_F(MasterCollectionTest, TheLastRetirementOfAUdpFlowDecidesWhenItGoes) {
    auto f = socketFlow(1, 10, 17);
    newFlow(f);
    model->retireFlow(model->flowMap.at(uuid(1)));
    clock->advance(10);
    model->handle(FilterEvent::inboundData, f, std::nullopt, std::nullopt, nullptr);
    clock->advance(10);
    model->retireFlow(model->flowMap.at(uuid(1)));
    clock->advance(11);  // 31 s after the first retirement
    settle();
    EXPECT_TRUE(has(1));
    clock->advance(19);  // 30 s after the second
    settle();
    EXPECT_FALSE(has(1));
    EXPECT_TRUE(wasSent("Delete Flow " + uuid(1).uuidString())) << "sent with the deletion, not at the next event";
}

// After a burst of one-shot UDP flows has gone, a collection gives their memory
// back to the system, although flows that stay sit between the freed pieces in
// the heap, where freeing alone returns nothing.
TEST_F(MasterCollectionTest, ACollectionGivesTheMemoryOfGoneFlowsBack) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator stands in for malloc, keeps freed memory in
    // quarantine and gives nothing back on a trim.
    GTEST_SKIP() << "the sanitizer's allocator does not give memory back";
#endif
    constexpr int count = 40000;
    const auto stays = [](int id) { return id % 16 == 0; };
    const long start = collectionTestResidentKilobytes();
    for (int id = 1; id <= count; ++id) open(id, 10, stays(id) ? 6 : 17, stays(id) ? 1 : 0);
    model->pendingUpdates.clear();
    const long withFlows = collectionTestResidentKilobytes();
    for (int id = 1; id <= count; ++id)
        if (!stays(id)) {
            model->retireFlow(model->flowMap.at(uuid(id)));
            socketFlows[static_cast<std::size_t>(id - 1)].reset();  // the platform let it go
        }
    clock->advance(31);
    settle();
    ASSERT_EQ(model->flowMap.size(), static_cast<std::size_t>(count / 16));
    model->pendingUpdates.clear();
    model->pendingUpdates.shrink_to_fit();
    sent.clear();  // what went to the application is no longer the model's
    sent.shrink_to_fit();
    const long afterDeletion = collectionTestResidentKilobytes();
    model->collectGarbage();
    const long afterCollection = collectionTestResidentKilobytes();
    const long grown = withFlows - start;
    ASSERT_GT(grown, 8 * 1024) << "the flows took too little memory to tell";
    EXPECT_GE(afterDeletion - afterCollection, grown / 3)
        << "start " << start << " KB, with the flows " << withFlows << " KB, after their deletion " << afterDeletion
        << " KB, after the collection " << afterCollection << " KB";
}

TEST_F(MasterCollectionTest, RetiringTwiceIsHarmless) {
    auto flow = open(1, 10, 6);
    model->retireFlow(flow);
    model->pendingUpdates.clear();
    model->retireFlow(flow);
    EXPECT_TRUE(model->pendingUpdates.empty());
}

TEST_F(MasterCollectionTest, DeferredDeletionOutlivesNothing) {
    open(1, 10, 17);
    model->retireFlow(model->flowMap.at(uuid(1)));
    model.reset();
    clock->advance(31);
    settle();  // the queued deletion finds the tree gone and touches nothing
    EXPECT_EQ(clock->pendingCount(), 0u);
    EXPECT_TRUE(sent.empty());
}

TEST_F(MasterCollectionTest, StoppingHandsBackLiveFlowsNotYetAllowed) {
    auto held = open(1, 10, 6);
    auto allowed = open(2, 10, 6);
    model->setVerdict(FlowVerdict::allow, allowed);
    auto blocked = open(3, 10, 6);
    blocked->setVerdict(FlowVerdict::block);
    open(4, 10, 6);
    socketFlows[3].reset();  // the platform released it
    const auto taken = model->takeHeldSocketFlows();
    std::vector<UUID> ids;
    for (const auto& s : taken) ids.push_back(s->identifier());
    std::sort(ids.begin(), ids.end(), [](const UUID& a, const UUID& b) { return a.uuidString() < b.uuidString(); });
    EXPECT_EQ(ids, (std::vector<UUID>{uuid(1), uuid(3)}));
    EXPECT_EQ(held->socketFlow(), nullptr);
    EXPECT_TRUE(model->flowMap.empty());
    EXPECT_TRUE(model->processMap.empty());
    EXPECT_EQ(model->bundleMap.size(), 1u);
}

TEST_F(MasterCollectionTest, FullRefreshOfAnEmptyTree) {
    model->fullModelRefresh();
    const auto all = sentTexts();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], "Delete Empty");
    EXPECT_EQ(all[1], "New Bundle __RootBundle");
    EXPECT_TRUE(all[2].starts_with("Update RuleSet"));
    EXPECT_EQ(all[3], "New Completed");
    EXPECT_TRUE(model->pendingUpdates.empty());
}

TEST_F(MasterCollectionTest, FullRefreshSendsWhatWasPendingFirstThenTheWholeTree) {
    open(1, 10, 6);
    model->fullModelRefresh();
    const auto all = sentTexts();
    // The last time a text was sent: the refresh comes after what was pending.
    const auto at = [&](const std::string& text) {
        return all.rend() - std::find(all.rbegin(), all.rend(), text) - 1;
    };
    const auto reset = at("Delete Empty");
    // Queued before the refresh, then sent again inside it.
    EXPECT_LT(std::find(all.begin(), all.end(), "New Flow " + uuid(1).uuidString()) - all.begin(), reset);
    EXPECT_GT(at("New Flow " + uuid(1).uuidString()), at("New Process 10"));
    EXPECT_LT(reset, at("New Bundle /usr/bin/app"));
    EXPECT_LT(at("New Bundle /usr/bin/app"), at("New Process 10"));
    EXPECT_EQ(all.back(), "New Completed");
    EXPECT_EQ(std::count(all.begin(), all.end(), "New Flow " + uuid(1).uuidString()), 2);
    // The root is sent without parent; the others name theirs.
    const auto& rootPayload = *sent[reset + 1].volatileUpdate->payload().get<XPCPayload::AppBundlePayload>();
    EXPECT_EQ(rootPayload.parentUniqueKey, std::nullopt);
}

TEST_F(MasterCollectionTest, WithoutASenderBatchesAreDropped) {
    model->sender = nullptr;
    open(1, 10, 6);
    model->sendPendingUpdates();
    EXPECT_TRUE(model->pendingUpdates.empty());
    EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace kestovar
