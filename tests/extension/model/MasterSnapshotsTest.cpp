// Pending changes are kept as message frames: the bytes the object tree gives.
#include <gtest/gtest.h>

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
        EXPECT_EQ(update.encoded, encodeXPCFrame(tree).bytes) << update.volatileUpdate->description();
        EXPECT_EQ(XPCDecoder::decode<SerializedUpdate>(decodeXPCFrame(update.encoded)).description(),
                  update.volatileUpdate->description());
    }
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
