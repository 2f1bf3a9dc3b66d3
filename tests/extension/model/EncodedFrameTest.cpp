// Frames live in recycled memory: however many a batch holds and whichever
// thread drops them, the thread that encodes gets their blocks back and makes
// no heap allocation for them in the steady state. This program counts the
// heap allocations of its own thread (it replaces the global operator new).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "extension/model/EncodedFrame.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "shared/model/AppProcess.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/RuleMatch.h"
#include "shared/model/SerializedUpdate.h"

namespace {
thread_local std::uint64_t encodedFrameTestAllocations = 0;

void* countedAllocation(std::size_t size) {
    ++encodedFrameTestAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

SerializedUpdate flowEnvelope(bool withURL) {
    auto flow = std::make_shared<Flow>(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), nullptr);
    flow->setProto(FlowProto::TCP);
    flow->setLocalEndpoint(Endpoint(*IPAddress::fromString("fe80::2"), std::nullopt, 51000));
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), std::string("www.example.org"), 443));
    if (withURL) flow->setRemoteURL(URL::fromString("https://www.example.org/assets/application-4f2a.js?v=12"));
    return SerializedUpdate(Op::update, XPCPayload::flow(501, flow));
}

SerializedUpdate statisticsEnvelope() {
    auto delta = std::make_shared<StatisticsDelta>(StatisticsStruct{1200, 64000, 0, 0, 700'000'123.25});
    return SerializedUpdate(Op::update, XPCPayload::flowStatisticsDelta(UUID::random(), delta));
}

TEST(EncodedFrameTest, HoldsTheFrameThatTheEncoderGives) {
    // Written directly (flows, deltas, matches) and by the encoder's generic way (the rest).
    const SerializedUpdate match(Op::new_, XPCPayload::match(std::make_shared<RuleMatch>(
                                               MatchItem::domain, true, "example.org", "org.example", FlowVerdict::block)));
    const SerializedUpdate process(Op::new_, XPCPayload::appProcess("k", std::make_shared<AppProcess>("/usr/bin/curl", 3)));
    for (const SerializedUpdate& envelope : {flowEnvelope(false), flowEnvelope(true), statisticsEnvelope(), match,
                                             process, SerializedUpdate(Op::update, XPCPayload::ping())}) {
        const EncodedFrame frame = EncodedFrame::of(envelope);
        const std::vector<std::uint8_t> expected = XPCFrameEncoder::encode(envelope);
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.end()), expected) << envelope.description();

        // Copies own their bytes; a moved-from frame is empty.
        EncodedFrame copy = frame;
        EXPECT_NE(copy.data(), frame.data());
        EXPECT_EQ(std::vector<std::uint8_t>(copy.begin(), copy.end()), expected);
        EncodedFrame moved = std::move(copy);
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(std::vector<std::uint8_t>(moved.begin(), moved.end()), expected);
    }
}

TEST(EncodedFrameTest, AFrameLargerThanARecycledBlockIsKeptWhole) {
    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    const EncodedFrame frame(bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.end()), bytes);
    EXPECT_TRUE(EncodedFrame(std::vector<std::uint8_t>{}).empty());
}

// The sender may keep a batch of thousands of frames and drop it on its own thread.
TEST(EncodedFrameTest, BatchesDroppedOnAnotherThreadLeaveTheEncoderNothingToAllocate) {
    const SerializedUpdate envelopes[] = {flowEnvelope(false), statisticsEnvelope(), flowEnvelope(true)};
    constexpr int kFlows = 1000;
    const auto encodeBatch = [&envelopes] {
        std::vector<EncodedFrame> batch;
        batch.reserve(3 * kFlows);
        for (int i = 0; i < kFlows; ++i)
            for (const auto& envelope : envelopes) batch.push_back(EncodedFrame::of(envelope));
        return batch;
    };
    const auto dropElsewhere = [](std::vector<EncodedFrame> batch) {
        std::thread([batch = std::move(batch)]() mutable { batch.clear(); }).join();
    };

    dropElsewhere(encodeBatch());  // the encoder and the recycled blocks are made
    std::vector<EncodedFrame> batch;
    batch.reserve(3 * kFlows);
    const std::uint64_t before = encodedFrameTestAllocations;
    for (int i = 0; i < kFlows; ++i)
        for (const auto& envelope : envelopes) batch.push_back(EncodedFrame::of(envelope));
    EXPECT_EQ(encodedFrameTestAllocations - before, 0u);

    // Every frame has a block of its own, and each holds its frame still.
    std::set<const std::uint8_t*> blocks;
    for (const auto& frame : batch) blocks.insert(frame.data());
    EXPECT_EQ(blocks.size(), batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::vector<std::uint8_t> expected = XPCFrameEncoder::encode(envelopes[i % 3]);
        ASSERT_EQ(std::vector<std::uint8_t>(batch[i].begin(), batch[i].end()), expected) << i;
    }
}

}  // namespace
}  // namespace kestovar
