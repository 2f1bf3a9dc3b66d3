// What received messages take once decoded: a frame of a megabyte can make
// thirty times as much in objects. Their memory is charged to the process's
// transport budget until they are handled, a peer whose frames would take
// more is disconnected before anything is built, and the memory is returned.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/ranges.h>

#include "platform/log/Log.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireTags.h"
#include "platform/xpcconnection/MemoryReturn.h"
#include "platform/xpcconnection/ServicePath.h"
#include "platform/xpcconnection/TransportBudget.h"
#include "tests/platform/xpcconnection/MallocStatistics.h"
#include "tests/platform/xpcconnection/RawPeer.h"
#include "tests/platform/xpcconnection/TransportTestSupport.h"

namespace kestovar::xpc {
namespace {

// The payload of {"a": [[], [], ...]}: five bytes on the wire for each empty array, a node and a
// reference in memory.
std::vector<std::uint8_t> emptyArraysPayload(std::uint32_t count) {
    using namespace xpc_wire;
    std::vector<std::uint8_t> bytes{kMagic0, kMagic1, kVersion, tagDictionary};
    auto u32 = [&bytes](std::uint32_t v) {
        std::uint8_t b[4];
        putLittle(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    };
    u32(1);
    u32(1);
    bytes.push_back('a');
    bytes.push_back(tagArray);
    u32(count);
    bytes.reserve(bytes.size() + 5 * std::size_t{count});
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes.push_back(tagArray);
        u32(0);
    }
    return bytes;
}

std::size_t decodedMemoryOf(const std::vector<std::uint8_t>& payload) {
    XPCFrameIndex index;
    index.build(payload);
    return decodedXPCFrameMemory(index);
}

using test::bytesInUse;
using test::kMallocStatistics;

// Keeps the process's budget as it was found.
class DecodedBudgetLimits {
public:
    DecodedBudgetLimits() : saved_(TransportBudget::shared().limits()) {}
    ~DecodedBudgetLimits() { TransportBudget::shared().setLimits(saved_); }
    void setBytes(std::size_t bytes) {
        auto limits = saved_;
        limits.bytes = bytes;
        TransportBudget::shared().setLimits(limits);
    }

private:
    TransportBudget::Limits saved_;
};

// A named service that hands its peers to the test unresumed, and counts what they deliver
// without keeping it (a kept message would keep its memory).
class CountingService {
public:
    struct Counts {
        std::atomic<int> messages{0};
        std::atomic<int> frames{0};
        std::atomic<int> invalid{0};
        std::atomic<std::size_t> elements{0};
    };

    explicit CountingService(std::string name) : name_(std::move(name)), listener_(Listener::makeNamed(name_)) {
        listener_->setEventHandler([peers = peers_](const Event& event) {
            if (event.isError()) return;
            peers->add(event.connection());
        });
        listener_->resume();
    }
    ~CountingService() {
        listener_->cancel();
        for (auto& peer : peers_->values()) peer->cancel();
    }
    const std::string& name() const { return name_; }

    // The first peer, its events counted; frames go to a frame handler when `frames` is set.
    std::shared_ptr<Connection> takePeer(bool frames) {
        if (!peers_->waitForCount(1)) return nullptr;
        auto peer = peers_->values().front();
        peer->setEventHandler([counts = counts_](const Event& event) {
            if (event.is(Error::connectionInvalid())) ++counts->invalid;
            if (!event.isMessage()) return;
            if (auto a = event.message().get("a")) counts->elements += a->count();
            ++counts->messages;
        });
        if (frames) peer->setFrameHandler([counts = counts_](std::span<const std::uint8_t>) { ++counts->frames; });
        return peer;
    }
    Counts& counts() { return *counts_; }

private:
    std::string name_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<test::Recorder<std::shared_ptr<Connection>>> peers_ =
        std::make_shared<test::Recorder<std::shared_ptr<Connection>>>();
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

class DecodedMemoryTest : public ::testing::Test {
protected:
    std::filesystem::path socketOf(const std::string& name) { return serviceSocketPath(runtime.path(), name); }
    test::RuntimeDirectory runtime;
    DecodedBudgetLimits limits;
};

TEST(DecodedFrameMemory, ManyObjectsInFewBytesAreCountedAtWhatTheyTake) {
    const auto payload = emptyArraysPayload(200000);
    const std::size_t estimate = decodedMemoryOf(payload);
    EXPECT_GT(estimate, 20 * payload.size());

    if (!kMallocStatistics) GTEST_SKIP() << "malloc keeps no statistics under AddressSanitizer: nothing to compare with";
    const std::size_t before = bytesInUse();
    XPCObject tree = decodeXPCFrame(payload);
    const std::size_t taken = bytesInUse() - before;
    // Near what the objects really take: not charged at a fraction, nor at many times, of it.
    EXPECT_GT(estimate, taken * 8 / 10) << taken;
    EXPECT_LT(estimate, taken * 15 / 10) << taken;
}

TEST_F(DecodedMemoryTest, PeerWhoseFramesDecodeBeyondTheBudgetIsDisconnectedBeforeAnythingIsBuilt) {
    struct Case {
        const char* name;
        bool frameHandler;   // undecoded frames with their index, as the model-sync reader takes them
        std::size_t budget;  // above the frame itself, below what it takes decoded
    };
    for (const Case& c : {Case{"decoded messages", false, 16u << 20}, Case{"frame handler", true, 4u << 20}}) {
        SCOPED_TRACE(c.name);
        CountingService service(test::uniqueServiceName());
        const auto frame = test::rawFrame(1, 0, emptyArraysPayload(200000));
        const std::size_t heldBefore = TransportBudget::shared().bytesHeld();
        const std::size_t inUseBefore = bytesInUse();
        limits.setBytes(heldBefore + c.budget);

        LogCapture logs;
        test::RawPeer peer(socketOf(service.name()));
        peer.send({frame.begin(), frame.begin() + kFrameHeaderSize});
        auto connection = service.takePeer(c.frameHandler);
        ASSERT_NE(connection, nullptr);
        connection->resume();
        // The rest as the socket takes it (the service may close it before the end).
        std::thread sender([&] { peer.sendAll({frame.begin() + kFrameHeaderSize, frame.end()}); });
        struct Joined {
            std::thread& thread;
            ~Joined() { thread.join(); }
        } joined{sender};

        EXPECT_TRUE(peer.closedByService());
        ASSERT_TRUE(test::eventually([&] { return service.counts().invalid == 1; }));
        EXPECT_EQ(service.counts().messages, 0);
        EXPECT_EQ(service.counts().frames, 0);
        EXPECT_TRUE(logs.contains("beyond the transport's memory budget"));
        // Nothing of it is held: neither in the budget, nor in memory.
        EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() <= heldBefore; }))
            << TransportBudget::shared().bytesHeld() << " held, " << heldBefore << " before";
        connection.reset();
        if (kMallocStatistics)
            EXPECT_LT(bytesInUse(), inUseBefore + (2u << 20)) << bytesInUse() - inUseBefore << " bytes more in use";
    }
}

TEST_F(DecodedMemoryTest, MessagesAreChargedAtTheirDecodedSizeUntilHandledAndTheMemoryIsReturned) {
    struct Case {
        const char* name;
        bool frameHandler;
        std::size_t atLeast;  // times the frame's size held while it waits
    };
    for (const Case& c : {Case{"decoded messages", false, 20}, Case{"frame handler", true, 4}}) {
        SCOPED_TRACE(c.name);
        CountingService service(test::uniqueServiceName());
        const auto payload = emptyArraysPayload(200000);
        const auto frame = test::rawFrame(1, 0, payload);
        const std::size_t heldBefore = TransportBudget::shared().bytesHeld();
        const std::size_t inUseBefore = bytesInUse();
        const std::size_t returnsBefore = memoryReturns();

        test::RawPeer peer(socketOf(service.name()));
        peer.send({frame.begin(), frame.begin() + kFrameHeaderSize});
        auto connection = service.takePeer(c.frameHandler);
        ASSERT_NE(connection, nullptr);
        // Read, but not handled yet: the queue is held.
        connection->suspend();
        connection->resume();
        ASSERT_TRUE(peer.sendAll({frame.begin() + kFrameHeaderSize, frame.end()}));
        ASSERT_TRUE(test::eventually(
            [&] { return TransportBudget::shared().bytesHeld() >= heldBefore + c.atLeast * frame.size(); }))
            << TransportBudget::shared().bytesHeld() - heldBefore << " bytes held for a frame of " << frame.size();
        EXPECT_EQ(service.counts().messages + service.counts().frames, 0);
        const std::size_t charged = TransportBudget::shared().bytesHeld() - heldBefore;

        connection->resume();
        ASSERT_TRUE(test::eventually([&] { return service.counts().messages + service.counts().frames == 1; }));
        if (!c.frameHandler) EXPECT_EQ(service.counts().elements, 200000u);
        EXPECT_TRUE(peer.openAndQuiet());
        // Handled: the charge is given back, and so is the memory once it is free.
        EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() <= heldBefore; }))
            << TransportBudget::shared().bytesHeld() << " held, " << heldBefore << " before";
        ASSERT_TRUE(test::eventually([&] { return memoryReturns() > returnsBefore; }));
        // The tree of objects is freed, not kept by anything. (How much of it the allocator hands back
        // to the system depends on what the program's other threads left in their arenas, so resident
        // memory is no measure here; the trim above is what gives it back.)
        if (!c.frameHandler && kMallocStatistics)
            EXPECT_LT(bytesInUse(), inUseBefore + charged / 4)
                << "in use before " << inUseBefore / 1024 << " KiB, after " << bytesInUse() / 1024 << " KiB; charged "
                << charged / 1024 << " KiB";
    }
}

// A peer sends large frames and never reads: while each arrives the service holds the frame's own
// size, charged to the budget, and once they are handled nothing of them stays with the idle peer,
// nor after it has left.
TEST_F(DecodedMemoryTest, LargeFramesOfAnIdlePeerLeaveNothingHeldAfterThem) {
    CountingService service(test::uniqueServiceName());
    const std::size_t inUseBefore = bytesInUse();
    XPCObject message = XPCObject::dictionary();
    message.set("blob", XPCObject::data(std::vector<std::uint8_t>(5u << 20, 0x5a)));
    std::vector<std::uint8_t> frames;
    {
        const OutgoingFrame frame = makeOutgoingFrame(message, FrameKind::message, 0);
        for (int i = 0; i < 4; ++i) frames.insert(frames.end(), frame.bytes.begin(), frame.bytes.end());
    }
    message = XPCObject::dictionary();
    const std::size_t heldBefore = TransportBudget::shared().bytesHeld();
    // One frame arriving and the one before it waiting for its handler fit; four frames do not.
    limits.setBytes(heldBefore + (12u << 20));

    LogCapture logs;
    test::RawPeer peer(socketOf(service.name()));
    peer.send({frames.begin(), frames.begin() + kFrameHeaderSize});
    auto connection = service.takePeer(false);
    ASSERT_NE(connection, nullptr);
    connection->resume();
    ASSERT_TRUE(peer.sendAll({frames.begin() + kFrameHeaderSize, frames.end()}));
    const std::size_t sent = frames.size();
    std::vector<std::uint8_t>().swap(frames);
    ASSERT_TRUE(test::eventually([&] { return service.counts().messages == 4; }))
        << service.counts().messages << " of 4 messages handled from " << sent << " bytes";
    EXPECT_EQ(service.counts().invalid, 0) << "the peer was served within the budget";
    EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() <= heldBefore; }))
        << TransportBudget::shared().bytesHeld() - heldBefore << " bytes held after the frames were handled";
    // The peer stays, idle: its connection keeps no room of the frames (a reader keeping it would
    // hold 5 MiB at least).
    if (kMallocStatistics)
        EXPECT_TRUE(test::eventually([&] { return bytesInUse() < inUseBefore + (2u << 20); }))
            << (bytesInUse() - inUseBefore) / 1024 << " KiB more in use with the peer idle";
    EXPECT_TRUE(peer.openAndQuiet()) << service.counts().invalid << " connection(s) ended; logged: "
                                     << fmt::format("{}", fmt::join(logs.messages(), " | "));
    connection->cancel();
    EXPECT_TRUE(peer.closedByService());
    EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() <= heldBefore; }));
}

// A peer that never reads what it is sent: once its connection is over, the service keeps no room
// of what waited for it, though the connection object lives on.
TEST_F(DecodedMemoryTest, WhatANonReadingPeerLeftUnreadIsGivenUpWithItsConnection) {
    if (!kMallocStatistics) GTEST_SKIP() << "malloc keeps no statistics under AddressSanitizer: nothing to compare with";
    CountingService service(test::uniqueServiceName());
    test::RawPeer peer(socketOf(service.name()));
    peer.send(test::rawFrame(5, 0, {}));
    auto connection = service.takePeer(false);
    ASSERT_NE(connection, nullptr);
    connection->resume();
    const std::size_t inUseBefore = bytesInUse();
    {
        XPCObject message = XPCObject::dictionary();
        message.set("blob", XPCObject::data(std::vector<std::uint8_t>(5u << 20, 0x5a)));
        ASSERT_TRUE(connection->sendMessage(message));
    }
    ASSERT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() > (4u << 20); }))
        << "what the peer does not read waits, charged to the budget";
    connection->cancel();
    EXPECT_TRUE(test::eventually([&] { return service.counts().invalid == 1; }));
    EXPECT_TRUE(test::eventually([&] { return bytesInUse() < inUseBefore + (1u << 20); }))
        << (bytesInUse() - inUseBefore) / 1024 << " KiB more in use after the connection ended";
}

}  // namespace
}  // namespace kestovar::xpc
