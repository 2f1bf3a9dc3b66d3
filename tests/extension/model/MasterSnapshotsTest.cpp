// Pending changes are kept as message frames: the bytes the object tree gives.
#include <gtest/gtest.h>

#include <algorithm>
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
    // Queued by hand, so that a rule match is checked along with the bundle, process and flow
    // entries that the new flow brings.
    model->queueUpdate(SerializedUpdate::UpdateType::new_,
                       XPCPayload::match(std::make_shared<RuleMatch>(MatchItem::remote, true, "example.com",
                                                                     "/usr/bin/browser", FlowVerdict::block)));
    ASSERT_GE(model->pendingUpdates.size(), 4u);
    for (const auto& update : model->pendingUpdates) {
        // An entry holds both the object and its frame. Encoding the object again must give the
        // same bytes, and decoding the frame must give the same description.
        const XPCObject tree = XPCEncoder::encode(*update.volatileUpdate);
        EXPECT_EQ(std::vector<std::uint8_t>(update.encoded.begin(), update.encoded.end()), encodeXPCFrame(tree).bytes)
            << update.volatileUpdate->description();
        EXPECT_EQ(XPCDecoder::decode<SerializedUpdate>(decodeXPCFrame(update.encoded)).description(),
                  update.volatileUpdate->description());
    }
}

// Frames are encoded into the buffers of dropped ones: a frame the sender still
// keeps is never written again, a dropped frame's buffer serves a later frame,
// and frames dropped on another thread stay intact until then.
TEST_F(MasterSnapshotsTest, FrameBuffersAreReusedOnlyOnceTheirFrameIsDropped) {
    processes->table[10] = FakeProcess{"/usr/bin/browser"};
    std::vector<EncodedUpdates> kept;
    // The batches are moved in, so their frames live exactly as long as the test keeps them.
    model->sender = [&kept](EncodedUpdates batch) { kept.push_back(std::move(batch)); };
    // Compares each frame with a fresh encoding of its own object. A buffer written again for a
    // later frame would no longer match.
    const auto intact = [](const EncodedUpdates& batch) {
        for (const auto& update : batch) {
            const auto expected = encodeXPCFrame(XPCEncoder::encode(*update.volatileUpdate)).bytes;
            if (std::vector<std::uint8_t>(update.encoded.begin(), update.encoded.end()) != expected) return false;
        }
        return true;
    };
    // Sending after each flow gives one batch per flow, so 20 flows make 20 batches.
    const auto sendFlow = [&](int id) {
        newFlow(socketFlow(id, 10));
        model->sendPendingUpdates();
    };

    for (int id = 1; id <= 20; ++id) sendFlow(id);
    ASSERT_EQ(kept.size(), 20u);
    std::set<const std::uint8_t*> live;
    for (const auto& batch : kept) {
        ASSERT_FALSE(batch.empty());
        EXPECT_TRUE(intact(batch));
        for (const auto& update : batch)
            EXPECT_TRUE(live.insert(update.encoded.data()).second) << "two kept frames share a buffer";
    }

    // Dropped here: the next frames take their buffers.
    std::set<const std::uint8_t*> dropped;
    // The addresses are noted before pop_back, which destroys the batch and its frames.
    for (const auto& update : kept.back()) dropped.insert(update.encoded.data());
    kept.pop_back();
    // Only a lower bound: the spare count belongs to the type, not to this batch, so it may
    // include other buffers.
    EXPECT_GE(EncodedFrame::spareBuffers(), dropped.size());
    sendFlow(21);
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_TRUE(intact(kept.back()));
    std::size_t reused = 0;
    for (const auto& update : kept.back()) reused += dropped.count(update.encoded.data());
    // The smaller batch sets the limit: with 2 dropped buffers and 1 new frame, 1 reuse is
    // expected. Equality also means that the buffers dropped last are taken before any older
    // spare.
    EXPECT_EQ(reused, std::min(dropped.size(), kept.back().size()));

    // Dropped on another thread, which checks them first.
    bool intactThere = false;
    // Moving the batches into the lambda makes the thread their only owner, so the frames are
    // released there. The join comes before the result is read, so a plain bool is enough, and the
    // references stay valid throughout.
    std::thread([&intactThere, &intact, batches = std::move(kept)]() mutable {
        intactThere = std::all_of(batches.begin(), batches.end(), intact);
        batches.clear();
    }).join();
    EXPECT_TRUE(intactThere);
    // Its contents were moved away; clearing puts it in a known state, so that the one batch
    // counted below is that of flow 22.
    kept.clear();
    sendFlow(22);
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
    // The two entries are the flow's "New Flow" and its statistics change. Bundle and process
    // entries stay, even those queued along with this flow.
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

TEST_F(MasterSnapshotsTest, DroppingFromAPositionLeavesTheEntriesBeforeIt) {
    processes->table[10] = FakeProcess{"/usr/bin/browser"};
    auto flow = socketFlow(1, 10);
    newFlow(flow);
    // The index the next entry will get. Dropping from here can reach the statistics change but
    // not the "New Flow" entry queued earlier.
    const std::size_t mark = model->pendingUpdates.size();
    model->updateStatistics(*flow, 10, 20);
    const auto before = pending();
    // Past the end: nothing to look at.
    EXPECT_EQ(model->dropPendingFlowUpdates(flow->identifier(), before.size() + 3), 0u);
    EXPECT_EQ(model->dropPendingFlowUpdates(flow->identifier(), mark), 1u);
    std::vector<std::string> expected(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(mark));
    EXPECT_EQ(pending(), expected) << "the flow's own earlier entries stay";
    EXPECT_NE(std::find(expected.begin(), expected.end(), "New Flow " + flow->identifier().uuidString()), expected.end());
}

TEST_F(MasterSnapshotsTest, EachSendCountsAndAnEmptyListSendsNothing) {
    // Taken as a baseline, so the checks do not depend on what was sent before.
    const auto sentBefore = model->sentBatches;
    model->sendPendingUpdates();
    EXPECT_EQ(model->sentBatches, sentBefore);
    processes->table[10] = FakeProcess{"/usr/bin/browser"};
    newFlow(socketFlow(1, 10));
    model->sendPendingUpdates();
    // All the entries queued for the new flow go out as one batch, so the count rises by one and
    // not by the number of entries.
    EXPECT_EQ(model->sentBatches, sentBefore + 1);
    EXPECT_TRUE(model->pendingUpdates.empty());
}

}  // namespace
}  // namespace kestovar
