// Pending changes are kept as message frames: the bytes the object tree gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "tests/extension/model/ExtensionModelTestSupport.h"

namespace kestovar {
namespace {

using test::FakeProcess;

class MasterSnapshotsTest : public test::MasterTreeTest {
  protected:
    void SetUp() override { installExtensionModelFactory(); }
};

TEST_F(MasterSnapshotsTest, EveryQueuedChangeIsTheFrameOfItsEnvelopesTree) {
    processes->table[10] = FakeProcess{"/usr/bin/browser"};
    auto f = socketFlow(1, 10);
    f->remoteURL = URL::fromString("https://example.com/a");
    newFlow(f);
    model->queueUpdate(SerializedUpdate::UpdateType::new_,
                       XPCPayload::match(std::make_shared<RuleMatch>(MatchItem::remote, true, "example.com",
                                                                     "/usr/bin/browser", FlowVerdict::block)));
    ASSERT_GE(model->pendingUpdates.size(), 4u);
    for (const auto& update : model->pendingUpdates) {
        const XPCObject tree = XPCEncoder::encode(*update.volatileUpdate);
        EXPECT_EQ(std::vector<std::uint8_t>(update.encoded.begin(), update.encoded.end()), encodeXPCFrame(tree).bytes)
            << update.volatileUpdate->description();
        EXPECT_EQ(XPCDecoder::decode<SerializedUpdate>(decodeXPCFrame(update.encoded)).description(),
                  update.volatileUpdate->description());
    }
}

// The frames of the batches a sender keeps while later changes are encoded, and that
// it finally lets go on another thread: the recycled memory is handed out again only
// once a frame is gone, and comes back through the shared store.
TEST_F(MasterSnapshotsTest, FramesTheSenderKeepsStayIntactAndComeBackFromAnotherThread) {
    processes->table[10] = FakeProcess{"/usr/bin/browser"};
    std::vector<EncodedUpdates> kept;
    model->sender = [&kept](EncodedUpdates batch) { kept.push_back(std::move(batch)); };
    const auto frameOf = [](const EncodedUpdate& update) {
        return encodeXPCFrame(XPCEncoder::encode(*update.volatileUpdate)).bytes;
    };
    const auto intact = [&frameOf](const EncodedUpdates& batch) {
        for (const auto& update : batch)
            if (std::vector<std::uint8_t>(update.encoded.begin(), update.encoded.end()) != frameOf(update)) return false;
        return true;
    };
    for (int id = 1; id <= 20; ++id) {
        newFlow(socketFlow(id, 10));
        model->sendPendingUpdates();
    }
    ASSERT_EQ(kept.size(), 20u);
    for (const auto& batch : kept) {
        ASSERT_FALSE(batch.empty());
        EXPECT_TRUE(intact(batch));
    }
    std::set<const std::uint8_t*> addresses;
    std::map<std::size_t, std::size_t> framesPerBlock;
    for (const auto& batch : kept)
        for (const auto& update : batch) {
            EXPECT_TRUE(addresses.insert(update.encoded.data()).second) << "two live frames share memory";
            if (update.encoded.capacity() <= block_recycling::kLargestBlock) ++framesPerBlock[update.encoded.capacity()];
        }
    ASSERT_FALSE(framesPerBlock.empty());
    std::map<std::size_t, std::size_t> storedBefore;
    for (const auto& [size, count] : framesPerBlock) storedBefore[size] = block_recycling::heldInStore(size);

    bool intactThere = false;
    std::thread([&intactThere, &intact, batches = std::move(kept)]() mutable {
        intactThere = std::all_of(batches.begin(), batches.end(), intact);
        batches.clear();
    }).join();
    EXPECT_TRUE(intactThere);
    // The ended thread passed its blocks to the store: at least the frames' own.
    for (const auto& [size, count] : framesPerBlock)
        EXPECT_GE(block_recycling::heldInStore(size), storedBefore[size] + count) << "frames of " << size << " bytes";

    // Later frames still carry their own envelopes' bytes.
    kept.clear();
    newFlow(socketFlow(21, 10));
    model->sendPendingUpdates();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(intact(kept[0]));
}

TEST_F(MasterSnapshotsTest, DroppingAFlowsChangesKeepsTheOthersInOrder) {
    processes->table[10] = FakeProcess{"/usr/bin/browser"};
    auto first = socketFlow(1, 10);
    auto second = socketFlow(2, 10);
    newFlow(first);
    newFlow(second);
    model->updateStatistics(*first, 10, 20);
    model->updateStatistics(*second, 10, 20);
    const auto before = pending();
    EXPECT_EQ(model->dropPendingFlowUpdates(first->identifier()), 2u);
    std::vector<std::string> expected;
    for (const auto& text : before) {
        if (text == "New Flow " + first->identifier().uuidString()) continue;
        expected.push_back(text);
    }
    // The statistics change of the first flow went too: it came before the second's.
    const auto delta = std::find(expected.begin(), expected.end(), "Update FlowStatisticsDelta");
    ASSERT_NE(delta, expected.end());
    expected.erase(delta);
    EXPECT_EQ(pending(), expected);
}

}  // namespace
}  // namespace kestovar
