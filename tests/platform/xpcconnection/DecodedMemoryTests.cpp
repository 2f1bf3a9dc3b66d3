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

// The payload of {"a": [[], [], ... `arrays` of them], "b": <`data` bytes>}: many objects and many bytes.
std::vector<std::uint8_t> arraysAndDataPayload(std::uint32_t arrays, std::uint32_t data) {
    using namespace xpc_wire;
    std::vector<std::uint8_t> bytes{kMagic0, kMagic1, kVersion, tagDictionary};
    bytes.reserve(28 + 5 * std::size_t{arrays} + data);
    auto u32 = [&bytes](std::uint32_t v) {
        std::uint8_t b[4];
        putLittle(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    };
    u32(2);
    u32(1);
    bytes.push_back('a');
    bytes.push_back(tagArray);
    u32(arrays);
    for (std::uint32_t i = 0; i < arrays; ++i) {
        bytes.push_back(tagArray);
        u32(0);
    }
    u32(1);
    bytes.push_back('b');
    bytes.push_back(tagData);
    u32(data);
    bytes.resize(bytes.size() + data, 0x5a);
    return bytes;
}

std::size_t decodedMemoryOf(const std::vector<std::uint8_t>& payload) {
    XPCFrameIndex index;
    index.build(payload);
    return decodedXPCFrameMemory(index);
}

// `count` message frames one after the other, each carrying 5 MiB of data.
std::vector<std::uint8_t> largeMessageFrames(int count) {
    XPCObject message = XPCObject::dictionary();
    message.set("blob", XPCObject::data(std::vector<std::uint8_t>(5u << 20, 0x5a)));
    const OutgoingFrame frame = makeOutgoingFrame(message, FrameKind::message, 0);
    std::vector<std::uint8_t> frames;
    frames.reserve(frame.bytes.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) frames.insert(frames.end(), frame.bytes.begin(), frame.bytes.end());
    return frames;
}

using test::bytesInUse;
using test::kMallocStatistics;

// Keeps the process's budget as it was found.
class DecodedBudgetLimits {
public:
    DecodedBudgetLimits() : saved_(TransportBudget::shared().limits()) {}
    ~DecodedBudgetLimits() { TransportBudget::shared().setLimits(saved_); }
    void setBytes(std::size_t bytes, std::size_t perConnection = 0) {
        auto limits = saved_;
        limits.bytes = bytes;
        limits.bytesPerConnection = perConnection;
        TransportBudget::shared().setLimits(limits);
    }
    void setDefaults() { TransportBudget::shared().setLimits(TransportBudget::Limits{}); }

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
        std::size_t share;   // of one connection; the whole budget when 0
        const char* said;
    };
    const char* budgetSpent = "beyond the transport's memory budget";
    const char* shareSpent = "bytes one connection may hold of the transport's memory budget";
    for (const Case& c : {Case{"decoded messages", false, 16u << 20, 0, budgetSpent},
                          Case{"frame handler", true, 4u << 20, 0, budgetSpent},
                          Case{"decoded messages beyond one connection's share", false, 64u << 20, 16u << 20,
                               shareSpent},
                          Case{"frame handler beyond one connection's share", true, 64u << 20, 4u << 20, shareSpent}}) {
        SCOPED_TRACE(c.name);
        CountingService service(test::uniqueServiceName());
        const auto frame = test::rawFrame(1, 0, emptyArraysPayload(200000));
        const std::size_t heldBefore = TransportBudget::shared().bytesHeld();
        const std::size_t inUseBefore = bytesInUse();
        limits.setBytes(heldBefore + c.budget, c.share);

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
        EXPECT_TRUE(logs.contains(c.said)) << fmt::format("{}", fmt::join(logs.messages(), " | "));
        // Nothing of it is held: neither in the budget, nor in memory.
        EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() <= heldBefore; }))
            << TransportBudget::shared().bytesHeld() << " held, " << heldBefore << " before";
        connection.reset();
        if (kMallocStatistics) {
            EXPECT_LT(bytesInUse(), inUseBefore + (2u << 20)) << bytesInUse() - inUseBefore << " bytes more in use";
        }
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
        if (!c.frameHandler) {
            EXPECT_EQ(service.counts().elements, 200000u);
        }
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
    std::vector<std::uint8_t> frames = largeMessageFrames(4);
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
    if (kMallocStatistics) {
        EXPECT_TRUE(test::eventually([&] { return bytesInUse() < inUseBefore + (2u << 20); }))
            << (bytesInUse() - inUseBefore) / 1024 << " KiB more in use with the peer idle";
    }
    EXPECT_TRUE(peer.openAndQuiet()) << service.counts().invalid << " connection(s) ended; logged: "
                                     << fmt::format("{}", fmt::join(logs.messages(), " | "));
    connection->cancel();
    EXPECT_TRUE(peer.closedByService());
    EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() <= heldBefore; }));
}

TEST(ConnectionShare, HoldsTheLargestFrameAndLeavesTheRestOfTheBudgetToOthers) {
    constexpr std::size_t MiB = 1u << 20;
    // The largest frame as the model-sync reader holds it: 16 MiB arriving, their copy, and the
    // index of a million objects at most twice its length.
    EXPECT_EQ(TransportBudget::kLargestFrameHolding, 80 * MiB);
    struct Case {
        std::size_t bytes;
        std::size_t perConnection;
        std::size_t share;
    };
    const std::vector<Case> cases = {
        {512 * MiB, 0, 80 * MiB},  // the default: 432 MiB stay for the others
        {4096 * MiB, 0, 80 * MiB},
        {48 * MiB, 0, 48 * MiB},  // never more than the whole budget
        {512 * MiB, 32 * MiB, 32 * MiB},
        {16 * MiB, 32 * MiB, 16 * MiB},
    };
    for (const auto& c : cases) {
        TransportBudget::Limits limits;
        limits.bytes = c.bytes;
        limits.bytesPerConnection = c.perConnection;
        EXPECT_EQ(TransportBudget::connectionShareOf(limits), c.share)
            << c.bytes / MiB << " MiB, " << c.perConnection / MiB << " MiB a connection";
    }
    EXPECT_EQ(TransportBudget::connectionShareOf(TransportBudget::Limits{}), 80 * MiB);
}

// One peer sends a small message and then a large one, and its handler does not run: its large
// frame waits in the socket, so that it holds no more than its share and another peer is served
// from the rest of the budget; once its handler runs, its large message follows, nothing dropped.
TEST_F(DecodedMemoryTest, AGreedyPeerHoldsNoMoreThanItsShareWhileAnotherIsServed) {
    constexpr std::size_t MiB = 1u << 20;
    const std::size_t perArray = decodedMemoryOf(emptyArraysPayload(100000)) / 100000;
    ASSERT_GT(perArray, 5u);
    auto framesTaking = [&](std::size_t decoded) {
        return test::rawFrame(1, 0, emptyArraysPayload(static_cast<std::uint32_t>(decoded / perArray)));
    };
    const auto small = framesTaking(6 * MiB);
    const auto large = framesTaking(24 * MiB);
    const auto other = framesTaking(16 * MiB);
    ASSERT_GT(large.size(), 256u * 1024) << "the large frame takes more than one read";

    CountingService greedyService(test::uniqueServiceName());
    CountingService otherService(test::uniqueServiceName());
    const std::size_t heldBefore = TransportBudget::shared().bytesHeld();
    // Both messages of the greedy peer fit its share; beside the other peer's, they would not fit the budget.
    limits.setBytes(heldBefore + 40 * MiB, 32 * MiB);
    LogCapture logs;

    test::RawPeer greedy(socketOf(greedyService.name()));
    greedy.send({small.begin(), small.begin() + kFrameHeaderSize});
    auto greedyConnection = greedyService.takePeer(false);
    ASSERT_NE(greedyConnection, nullptr);
    // Read, but not handled: the queue is held.
    greedyConnection->suspend();
    greedyConnection->resume();
    std::vector<std::uint8_t> rest(small.begin() + kFrameHeaderSize, small.end());
    rest.insert(rest.end(), large.begin(), large.end());
    // The socket takes only part of the large frame while the greedy peer waits.
    std::thread sender([&] { greedy.sendAll(rest); });
    struct Joined {
        std::thread& thread;
        std::shared_ptr<Connection>& connection;
        ~Joined() {
            connection->cancel();  // ends a send still waiting
            thread.join();
        }
    } joined{sender, greedyConnection};
    ASSERT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() >= heldBefore + 6 * MiB; }));

    test::RawPeer otherPeer(socketOf(otherService.name()));
    otherPeer.send({other.begin(), other.begin() + kFrameHeaderSize});
    auto otherConnection = otherService.takePeer(false);
    ASSERT_NE(otherConnection, nullptr);
    otherConnection->resume();
    ASSERT_TRUE(otherPeer.sendAll({other.begin() + kFrameHeaderSize, other.end()}));
    ASSERT_TRUE(test::eventually([&] { return otherService.counts().messages == 1; }))
        << "the other peer was not served; logged: " << fmt::format("{}", fmt::join(logs.messages(), " | "));
    EXPECT_EQ(otherService.counts().invalid, 0);
    EXPECT_TRUE(otherPeer.openAndQuiet());
    // Once the other peer's message is let go, what the greedy peer holds is left: its small message
    // and no more than its large frame's bytes, within its share.
    EXPECT_TRUE(test::eventually(
        [&] { return TransportBudget::shared().bytesHeld() < heldBefore + 6 * MiB + large.size() + 2 * MiB; }))
        << (TransportBudget::shared().bytesHeld() - heldBefore) / 1024 << " KiB held";
    EXPECT_EQ(greedyService.counts().messages, 0);

    // Its handler runs: the large message follows the small one, and the connection stays.
    greedyConnection->resume();
    ASSERT_TRUE(test::eventually([&] { return greedyService.counts().messages == 2; }))
        << greedyService.counts().messages << " of 2; logged: " << fmt::format("{}", fmt::join(logs.messages(), " | "));
    EXPECT_EQ(greedyService.counts().invalid, 0);
    EXPECT_TRUE(greedy.openAndQuiet());
    EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() <= heldBefore; }));
}

// A handler that lags behind a peer's large frames (a loaded machine) costs the peer a pause, not its
// connection: the next large frame is completed once the one before it is handled, so that it never
// needs its own bytes, its objects and the message before it all at once.
TEST_F(DecodedMemoryTest, ALargeFrameWaitsForTheHandlerOfTheOneBeforeRatherThanEndingThePeer) {
    CountingService service(test::uniqueServiceName());
    std::vector<std::uint8_t> frames = largeMessageFrames(2);
    const std::size_t heldBefore = TransportBudget::shared().bytesHeld();
    // A frame arriving and its message fit, and so does a message waiting beside a frame arriving:
    // not all three.
    limits.setBytes(heldBefore + (12u << 20));

    LogCapture logs;
    test::RawPeer peer(socketOf(service.name()));
    peer.send({frames.begin(), frames.begin() + kFrameHeaderSize});
    auto connection = service.takePeer(false);
    ASSERT_NE(connection, nullptr);
    // The handler lags: nothing is handled until the queue is resumed.
    connection->suspend();
    connection->resume();
    std::thread sender([&] { peer.sendAll({frames.begin() + kFrameHeaderSize, frames.end()}); });
    struct Joined {
        std::thread& thread;
        std::shared_ptr<Connection>& connection;
        ~Joined() {
            connection->cancel();  // ends a send still waiting
            thread.join();
        }
    } joined{sender, connection};
    // The first message waits for its handler; the second frame waits in the socket meanwhile (or,
    // were it read, would find no room and end the peer).
    ASSERT_TRUE(test::eventually([&] {
        return connection->description().find("reading = paused until every message read is handled") !=
                   std::string::npos ||
               !peer.openAndQuiet();
    }));
    EXPECT_TRUE(peer.openAndQuiet()) << fmt::format("{}", fmt::join(logs.messages(), " | "));
    EXPECT_GE(TransportBudget::shared().bytesHeld(), heldBefore + (5u << 20)) << "the first message is read";

    connection->resume();
    ASSERT_TRUE(test::eventually([&] { return service.counts().messages == 2; }))
        << service.counts().messages << " of 2; logged: " << fmt::format("{}", fmt::join(logs.messages(), " | "));
    EXPECT_EQ(service.counts().invalid, 0);
    EXPECT_TRUE(peer.openAndQuiet());
    EXPECT_TRUE(test::eventually([&] { return TransportBudget::shared().bytesHeld() <= heldBefore; }));
}

// The largest frame the wire limits allow (16 MiB, a million objects) reaches a frame handler, as
// the model-sync reader takes frames, within one connection's share of the default budget.
TEST_F(DecodedMemoryTest, TheLargestFrameReachesAFrameHandlerWithinTheDefaultShare) {
    limits.setDefaults();
    const XPCWireLimits wire;
    const auto arrays = static_cast<std::uint32_t>(wire.maxObjects - 3);  // beside the root, "a" and "b"
    const auto data = static_cast<std::uint32_t>(wire.maxBytes - 28 - 5 * std::size_t{arrays});
    auto frame = test::rawFrame(1, 0, arraysAndDataPayload(arrays, data));
    ASSERT_EQ(frame.size(), kFrameHeaderSize + wire.maxBytes);
    {
        XPCFrameIndex index;
        index.build({frame.data() + kFrameHeaderSize, frame.size() - kFrameHeaderSize});
        ASSERT_EQ(index.nodes().size(), wire.maxObjects) << "at the limit of objects too";
    }

    CountingService service(test::uniqueServiceName());
    LogCapture logs;
    test::RawPeer peer(socketOf(service.name()));
    peer.send({frame.begin(), frame.begin() + kFrameHeaderSize});
    auto connection = service.takePeer(true);
    ASSERT_NE(connection, nullptr);
    connection->resume();
    ASSERT_TRUE(peer.sendAll({frame.begin() + kFrameHeaderSize, frame.end()}));
    std::vector<std::uint8_t>().swap(frame);
    ASSERT_TRUE(test::eventually([&] { return service.counts().frames == 1; }))
        << "logged: " << fmt::format("{}", fmt::join(logs.messages(), " | "));
    EXPECT_EQ(service.counts().invalid, 0);
    EXPECT_TRUE(peer.openAndQuiet());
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
