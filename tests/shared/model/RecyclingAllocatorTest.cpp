// Recycled memory: a dropped object's block serves the next object of its size, on the thread
// that dropped it or, through the shared store, on another; what is kept stays bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "messaging/coder/XPCFrameDecoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/RecyclingAllocator.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {
namespace {

// Counts its live instances; sized to fall into a size class no other test object uses.
struct Counted {
    static inline int alive = 0;
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
    int value;
    char padding[860]{};
};

// The block of one Counted: the object after the shared pointer's control-block header.
constexpr std::size_t countedBlock = sizeof(Counted) + 2 * sizeof(void*);
static_assert(block_recycling::sizeIndex(countedBlock) ==
                  block_recycling::sizeIndex(sizeof(Counted) + 4 * sizeof(void*)),
              "Counted's block must stay clear of a size boundary");

TEST(RecyclingAllocatorTest, ADroppedObjectsBlockServesTheNextOneOnTheSameThread) {
    const void* first = nullptr;
    {
        auto object = makeRecycled<Counted>(1);
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(object->value, 1);
        first = object.get();
    }
    EXPECT_EQ(Counted::alive, 0) << "the destructor runs when the last owner lets go";
    EXPECT_GE(block_recycling::heldByThisThread(countedBlock), 1u);
    auto second = makeRecycled<Counted>(2);
    EXPECT_EQ(second.get(), first);
    EXPECT_EQ(second->value, 2);
}

TEST(RecyclingAllocatorTest, BlocksReleasedOnAnotherThreadComeBackThroughTheStore) {
    constexpr int count = 300;
    std::vector<std::shared_ptr<Counted>> objects;
    std::set<const void*> addresses;
    for (int i = 0; i < count; ++i) {
        objects.push_back(makeRecycled<Counted>(i));
        addresses.insert(objects.back().get());
    }
    const std::size_t storedBefore = block_recycling::heldInStore(countedBlock);
    std::thread([moved = std::move(objects)]() mutable { moved.clear(); }).join();
    EXPECT_EQ(Counted::alive, 0);
    // The releasing thread kept none of them once it ended.
    EXPECT_EQ(block_recycling::heldInStore(countedBlock), storedBefore + count);

    // This thread runs out of its own blocks and takes the released ones from the store.
    std::vector<std::shared_ptr<Counted>> again;
    std::size_t reused = 0;
    for (std::size_t i = 0; i < count + block_recycling::kThreadKeeps; ++i) {
        again.push_back(makeRecycled<Counted>(static_cast<int>(i)));
        reused += addresses.count(again.back().get());
    }
    EXPECT_EQ(reused, static_cast<std::size_t>(count));
}

TEST(RecyclingAllocatorTest, WhatIsKeptStaysBounded) {
    constexpr int count = 10'000;
    std::vector<std::shared_ptr<Counted>> objects;
    for (int i = 0; i < count; ++i) objects.push_back(makeRecycled<Counted>(i));
    objects.clear();
    EXPECT_LE(block_recycling::heldByThisThread(countedBlock), block_recycling::kThreadKeeps);
    EXPECT_LE(block_recycling::heldInStore(countedBlock), 4096u);
}

// Small sizes come in steps of 16 bytes, 8 short of the heap's own steps (a table's node costs no
// more than the heap would charge for it), larger ones in steps of 64: a block serves the next
// request of its own class only.
TEST(RecyclingAllocatorTest, ABlockServesOnlySizesOfItsClass) {
    struct Case {
        std::size_t given, asked;
        bool shared;
    };
    for (const Case c : {Case{1, 24, true}, Case{24, 25, false}, Case{33, 40, true}, Case{40, 41, false},
                         Case{250, 264, true}, Case{264, 265, false}, Case{265, 328, true}, Case{328, 329, false},
                         Case{1000, 1024, true}}) {
        SCOPED_TRACE(::testing::Message() << c.given << " then " << c.asked);
        void* block = block_recycling::take(c.given);
        std::memset(block, 1, block_recycling::blockSize(block_recycling::sizeIndex(c.given)));
        block_recycling::give(block, c.given);
        void* next = block_recycling::take(c.asked);
        std::memset(next, 2, c.asked);
        EXPECT_EQ(next == block, c.shared);
        block_recycling::give(next, c.asked);
        if (!c.shared) block_recycling::give(block_recycling::take(c.given), c.given);
    }
}

TEST(RecyclingAllocatorTest, HugeObjectsUseTheHeapDirectly) {
    struct Huge {
        char bytes[block_recycling::kLargestKeptBlock + 1];
    };
    const std::size_t heldBefore = block_recycling::heldByThisThread(sizeof(Huge));
    { auto huge = makeRecycled<Huge>(); }
    EXPECT_EQ(block_recycling::heldByThisThread(sizeof(Huge)), heldBefore);
    EXPECT_EQ(block_recycling::heldInStore(sizeof(Huge)), 0u);
}

// A batch's list of changes: the next list of about its length takes the block the
// last one gave back on this thread; the thread keeps only a couple of them.
TEST(RecyclingAllocatorTest, ALargeBlockServesTheNextListOfItsSizeOnTheSameThread) {
    using List = std::vector<std::uint64_t, RecyclingAllocator<std::uint64_t>>;
    const std::uint64_t* first = nullptr;
    {
        List list;
        list.reserve(700);  // 5,600 bytes
        first = list.data();
    }
    EXPECT_GE(block_recycling::heldByThisThread(5600), 1u);
    List next;
    next.reserve(1000);  // 8,000 bytes: the same power of two
    EXPECT_EQ(next.data(), first);

    {
        std::vector<List> lists(6);
        for (auto& list : lists) list.reserve(600);
    }
    EXPECT_LE(block_recycling::heldByThisThread(4800), 2u);
    EXPECT_EQ(block_recycling::heldInStore(4800), 0u);
    // Just above the small sizes and at the largest kept size.
    for (const std::size_t bytes : {block_recycling::kLargestBlock + 1, block_recycling::kLargestKeptBlock}) {
        void* block = block_recycling::take(bytes);
        std::memset(block, 1, bytes);
        block_recycling::give(block, bytes);
        EXPECT_EQ(block_recycling::take(bytes), block) << bytes;
        block_recycling::give(block, bytes);
    }
}

// A receiver applying flow updates and dropping the decoded flows: each decoded flow (and its
// counters) takes the memory of the one dropped before it.
TEST(RecyclingAllocatorTest, DecodedFlowUpdatesReuseTheMemoryOfDroppedOnes) {
    auto flow = std::make_shared<Flow>(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), nullptr);
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), std::string("example.org"), 443));
    const SerializedUpdate update(SerializedUpdate::UpdateType::update, XPCPayload::flow(501, flow));
    const std::vector<std::uint8_t> frame = XPCFrameEncoder::encode(update);
    const ModelFactory& factory = *ModelFactoryFor<SharedModelTypes>::shared();

    XPCFrameDecoder decoder;
    auto decode = [&] {
        std::shared_ptr<Flow> decoded;
        decoder.decodeWith(frame, [&](Decoder& d) {
            SerializedUpdate u(d, factory);
            decoded = u.payload().get<XPCPayload::FlowPayload>()->flow;
        });
        return decoded;
    };
    // The blocks held for reuse, per size class: a decoded flow takes several (the flow, its
    // counters, the seldom parts such as a host name), some of them of one class.
    auto held = [] {
        std::vector<std::size_t> counts;
        for (std::size_t index = 0; index < block_recycling::kSizes; ++index)
            counts.push_back(block_recycling::heldByThisThread(block_recycling::blockSize(index)));
        return counts;
    };
    auto total = [](const std::vector<std::size_t>& counts) {
        std::size_t sum = 0;
        for (std::size_t count : counts) sum += count;
        return sum;
    };
    const Flow* firstFlow = nullptr;
    const Statistics* firstStatistics = nullptr;
    std::vector<std::size_t> whileDecoded, afterDrop;
    {
        auto first = decode();
        ASSERT_TRUE(first);
        firstFlow = first.get();
        firstStatistics = first->statistics().get();
        whileDecoded = held();
        first.reset();
        afterDrop = held();
        // At least the flow's block and its counters' came back.
        EXPECT_GE(total(afterDrop), total(whileDecoded) + 2);
    }
    {
        // The next one takes exactly what the dropped one gave back, and gives it back again.
        auto again = decode();
        ASSERT_TRUE(again);
        EXPECT_EQ(held(), whileDecoded);
        again.reset();
        EXPECT_EQ(held(), afterDrop);
    }
    auto second = decode();
    EXPECT_EQ(second.get(), firstFlow);
    EXPECT_EQ(second->statistics().get(), firstStatistics);
    EXPECT_EQ(second->identifier(), flow->identifier());
    EXPECT_EQ(second->remoteEndpoint()->port(), 443);
}

}  // namespace
}  // namespace kestovar
