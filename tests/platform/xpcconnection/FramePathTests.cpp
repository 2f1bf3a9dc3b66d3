// One-way messages as frames: a peer connection on one end of a socket pair,
// the test writing and reading raw frames on the other end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>
#include <thread>

#include "platform/log/Log.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireFormat.h"
#include "platform/xpcconnection/Connection.h"
#include "platform/xpcconnection/Frame.h"
#include "platform/xpcconnection/FrameBatch.h"
#include "platform/xpcconnection/SocketIO.h"
#include "tests/platform/xpcconnection/RawPeer.h"
#include "tests/platform/xpcconnection/TransportTestSupport.h"

namespace kestovar::xpc {
namespace {

using test::intAt;
using test::message;
using test::rawFrame;
using test::Recorder;

// Each test drives one peer connection through a socket pair: the connection owns one end, and the
// test writes and reads raw frame bytes on the other. Handlers turn what they get into short
// strings in a recorder, and the tests wait on its count because delivery is asynchronous.
// Handlers are installed before the connection is resumed, and resuming comes before any bytes are
// written. Tests of sending compare the bytes that arrive with frames built independently.
class FramePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Only the connection's end is made non-blocking. The test's end still blocks, so the
        // reads below poll first or pass MSG_DONTWAIT.
        setNonBlocking(pair[0]);
        raw_.reset(pair[1]);
        connection = Connection::makePeer(FileDescriptor(pair[0]), PeerCredentials{::getpid(), 0, 0, 0}, "");
    }
    // Also called by hand where one test needs several connections; the last one is then cancelled
    // by the framework's own call.
    void TearDown() override { connection->cancel(); }

    // Records what reaches either handler, in one sequence: "frame <n>" and "event <n>" (n is the
    // message's "n"), "error" for error events.
    void record() {
        // Both handlers copy one sink, so the recorded strings show the order across the two
        // handlers, not just within each. The sink belongs to the current recorder: a test that
        // replaces the recorder has to call this again.
        auto sink = seen.sink();
        connection->setEventHandler([sink](const Event& e) {
            sink(e.isMessage() ? "event " + std::to_string(intAt(e.message(), "n")) : std::string("error"));
        });
        // The span is decoded and reduced to a string before the handler returns, so nothing
        // recorded refers to the frame's bytes afterwards.
        connection->setFrameHandler([sink](std::span<const std::uint8_t> frame) {
            sink("frame " + std::to_string(intAt(decodeXPCFrame(frame), "n")));
        });
    }

    void write(const std::vector<std::uint8_t>& bytes) {
        // A short write fails the test here, but a fatal assertion returns only from this helper:
        // the calling test runs on to its next check.
        ASSERT_EQ(sendWithDescriptors(raw_.get(), bytes, {}), static_cast<ssize_t>(bytes.size()));
    }
    // Kind 1 makes a one-way message. Kind 2 makes a request, which is given an id, as in
    // numbered(2, 3, 9): request 9 carrying n = 3.
    static std::vector<std::uint8_t> numbered(std::uint8_t kind, std::int64_t n, std::uint64_t id = 0) {
        return rawFrame(kind, 0, encodeXPCFrame(message({{"n", XPCObject::int64(n)}})).bytes, id);
    }
    // Reads `size` bytes the connection wrote, waiting for them.
    std::vector<std::uint8_t> readBytes(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        std::size_t got = 0;
        while (got < size) {
            pollfd p{raw_.get(), POLLIN, 0};
            // The 15 seconds apply to each wait, not to the whole read. A timeout, an error or a
            // closed socket ends the loop, and the caller gets the shorter vector, so its
            // comparison fails instead of hanging.
            if (::poll(&p, 1, 15000) != 1) break;
            // Asks for no more than is still wanted, so bytes of a following frame stay in the
            // socket for the next read or for a check that it is quiet.
            const ssize_t n = ::recv(raw_.get(), bytes.data() + got, size - got, MSG_DONTWAIT);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    static std::vector<std::uint8_t> payloadOf(std::int64_t n) {
        return encodeXPCFrame(message({{"n", XPCObject::int64(n)}})).bytes;
    }
    // The two payloads framed as one-way messages, one after the other.
    static std::vector<std::uint8_t> twoFrames(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        std::vector<std::uint8_t> bytes = rawFrame(1, 0, a);
        const auto second = rawFrame(1, 0, b);
        bytes.insert(bytes.end(), second.begin(), second.end());
        return bytes;
    }
    // A zero timeout looks only at what is already in the socket; use the timed form to catch a
    // write that another thread may still make.
    bool rawSideQuiet() { return rawSideQuietFor(0); }
    // Nothing arrives within `milliseconds`.
    bool rawSideQuietFor(int milliseconds) {
        pollfd p{raw_.get(), POLLIN, 0};
        // A connection that closed its end also makes poll return 1, so "quiet" means both that no
        // bytes came and that the socket is still open.
        return ::poll(&p, 1, milliseconds) == 0;
    }

    std::shared_ptr<Connection> connection;
    Recorder<std::string> seen;
    FileDescriptor raw_;
};

TEST_F(FramePathTest, OneWayMessagesReachTheFrameHandlerInOrderWithTheEvents) {
    record();
    connection->resume();
    std::vector<std::uint8_t> stream;
    // The four frames go out as one stream, so they can be read together. The request goes to the
    // event handler and its neighbours to the frame handler, and the expected sequence requires
    // that frame 4 does not overtake it.
    for (const auto& frame : {numbered(1, 1), numbered(1, 2), numbered(2, 3, 9), numbered(1, 4)})
        stream.insert(stream.end(), frame.begin(), frame.end());
    write(stream);
    ASSERT_TRUE(seen.waitForCount(4));
    // Requests stay events (they are answered through the event); one-way messages are frames.
    EXPECT_EQ(seen.values(), (std::vector<std::string>{"frame 1", "frame 2", "event 3", "frame 4"}));
}

TEST_F(FramePathTest, MalformedFramesEndTheConnectionAndWhatFollowsIsDropped) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
    };
    const std::vector<Case> cases{
        // Seen by the transport from the frame's first bytes.
        {"not a dictionary", rawFrame(1, 0, encodeXPCFrame(XPCObject::int64(5)).bytes)},
        {"not this form at all", rawFrame(1, 0, {9, 9, 9, 9})},
        // Seen when the reading thread checks it through.
        {"cut short inside", rawFrame(1, 0, [] {
             // Losing three bytes at the end leaves the dictionary's head intact, so a look at the
             // first bytes cannot reject this frame; only walking its objects finds the cut.
             auto bytes = encodeXPCFrame(message({{"n", XPCObject::int64(1)}})).bytes;
             bytes.resize(bytes.size() - 3);
             return bytes;
         }())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A malformed frame invalidates its connection, so every case needs a new socket pair and
        // a new connection.
        TearDown();
        SetUp();
        // Replaced before record() takes its sink; otherwise strings from the previous case would
        // count towards the wait for two.
        seen = Recorder<std::string>();
        LogCapture logs;
        record();
        connection->resume();
        // The bad frame sits between two good ones: the first must still be delivered, and the one
        // after it must not, although its bytes were already sent.
        std::vector<std::uint8_t> stream = numbered(1, 1);
        stream.insert(stream.end(), c.frame.begin(), c.frame.end());
        const auto after = numbered(1, 2);
        stream.insert(stream.end(), after.begin(), after.end());
        write(stream);
        ASSERT_TRUE(seen.waitForCount(2));
        EXPECT_EQ(seen.values(), (std::vector<std::string>{"frame 1", "error"}));
        EXPECT_TRUE(connection->isInvalid());
        EXPECT_EQ(logs.count("malformed frame"), 1u);
    }
}

TEST_F(FramePathTest, AHandlerThatFindsAFrameMalformedEndsTheConnection) {
    auto sink = seen.sink();
    connection->setEventHandler([sink](const Event& e) { sink(e.isMessage() ? "event" : "error"); });
    connection->setFrameHandler([sink](std::span<const std::uint8_t> frame) {
        const std::int64_t n = intAt(decodeXPCFrame(frame), "n");
        sink("frame " + std::to_string(n));
        // Thrown after the frame is recorded, so "frame 2" appears before the error. The
        // connection treats the handler's XPCWireError like its own finding: it logs the text,
        // reports an error event and drops frame 3.
        if (n == 2) throw XPCWireError("not what this handler reads");
    });
    LogCapture logs;
    connection->resume();
    std::vector<std::uint8_t> stream;
    for (const auto& frame : {numbered(1, 1), numbered(1, 2), numbered(1, 3)})
        stream.insert(stream.end(), frame.begin(), frame.end());
    write(stream);
    ASSERT_TRUE(seen.waitForCount(3));
    EXPECT_EQ(seen.values(), (std::vector<std::string>{"frame 1", "frame 2", "error"}));
    EXPECT_TRUE(connection->isInvalid());
    EXPECT_EQ(logs.count("not what this handler reads"), 1u);
}

// A batch lists each message's objects straight into its own storage; one it refuses leaves
// what it holds as it was, and the next message goes in after the last good one.
TEST(FrameBatchTest, ARefusedMessageLeavesTheBatchAsItWas) {
    const auto payload = [](std::int64_t n) { return encodeXPCFrame(message({{"n", XPCObject::int64(n)}})).bytes; };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        const char* error;
    };
    // A case with an error text must fail with exactly that text; with nullptr, an XPCWireError
    // with any text will do.
    const std::vector<Case> cases{
        {"not a dictionary", encodeXPCFrame(XPCObject::int64(5)).bytes, "message is not a dictionary"},
        {"cut short inside", [&] {
             auto bytes = payload(2);
             bytes.resize(bytes.size() - 3);
             return bytes;
         }(), nullptr},
    };
    // One index serves every case and is used again right after a refused message, so whatever a
    // failed attempt leaves in it must not affect the next.
    XPCFrameIndex index;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBatch batch;
        // The 100 is the wire size this message is counted at. The refused one brings 50, so a
        // total of 150 below would mean it was counted anyway.
        batch.addMessage(index, payload(1), 100, {});
        const std::size_t bytes = batch.bytes.size(), nodes = batch.nodes.size();
        try {
            batch.addMessage(index, c.payload, 50, {});
            ADD_FAILURE() << "accepted";
        } catch (const XPCWireError& e) {
            if (c.error) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
        EXPECT_EQ(batch.count(), 1u);
        EXPECT_EQ(batch.bytes.size(), bytes);
        EXPECT_EQ(batch.nodes.size(), nodes);
        EXPECT_EQ(batch.wireBytes, 100u);
        // Message 3 must land directly behind message 1. Had refused bytes or nodes stayed behind,
        // the second frame would not read back as 3.
        batch.addMessage(index, payload(3), 100, {});
        ASSERT_EQ(batch.count(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            XPCFrameIndex read;
            read.adopt(batch.frame(i));
            // Node 0 is the dictionary itself, so node 1 is its first value, the number under "n".
            EXPECT_EQ(read.int64Value(read.node(1)), i == 0 ? 1 : 3);
        }
    }
}

TEST_F(FramePathTest, IndexedFramesCarryTheObjectsOfTheirOwnBytes) {
    Recorder<std::string> frames;
    auto sink = frames.sink();
    connection->setEventHandler([](const Event&) {});
    connection->setIndexedFrameHandler([sink](const XPCIndexedFrame& frame) {
        // The objects handed over are those an index of these very bytes lists.
        XPCFrameIndex fresh;
        fresh.build(frame.bytes);
        const auto expected = fresh.nodes();
        // The sizes are compared first because this form of std::equal takes its length from the
        // first range alone and would read past a shorter second one.
        const bool same = frame.nodes.size() == expected.size() &&
                          std::equal(expected.begin(), expected.end(), frame.nodes.begin(), [](auto& a, auto& b) {
                              return a.type == b.type && a.offset == b.offset && a.size == b.size &&
                                     a.next == b.next && a.nameOffset == b.nameOffset && a.nameSize == b.nameSize;
                          });
        XPCFrameIndex adopted;
        // Adopting uses the nodes handed over instead of building them again, so the name and
        // number below are read through the batch's own offsets.
        adopted.adopt(frame);
        const XPCFrameNode& n = adopted.node(1);
        // A mismatch is recorded as a "different " prefix, which makes the final comparison fail
        // and shows which frame was wrong.
        sink((same ? "" : "different ") + std::string(adopted.name(n)) + "=" + std::to_string(adopted.int64Value(n)));
    });
    connection->resume();
    // Frames of different sizes in one read: each one's objects are its own, not a neighbour's.
    std::vector<std::uint8_t> stream;
    for (std::int64_t n : {1, 2, 3}) {
        XPCObject m = message({{"n", XPCObject::int64(n)}});
        // For n = 1, 2 and 3 this adds 2, 5 and 8 entries, so the dictionaries hold 3, 6 and 9
        // values. Each "n" was set first and stays at node 1, where the handler reads it.
        for (std::int64_t extra = 1; extra < n * 3; ++extra) m.set("x" + std::to_string(extra), XPCObject::int64(extra));
        const auto frame = rawFrame(1, 0, encodeXPCFrame(m).bytes);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    write(stream);
    ASSERT_TRUE(frames.waitForCount(3));
    EXPECT_EQ(frames.values(), (std::vector<std::string>{"n=1", "n=2", "n=3"}));
}

TEST_F(FramePathTest, ASuspensionBetweenTwoFramesOfABatchHoldsTheRest) {
    auto sink = seen.sink();
    // The connection keeps its handler, so capturing a shared_ptr here would make the connection
    // keep itself alive.
    std::weak_ptr<Connection> weak = connection;
    connection->setEventHandler([](const Event&) {});
    connection->setFrameHandler([sink, weak](std::span<const std::uint8_t> frame) {
        const auto n = intAt(decodeXPCFrame(frame), "n");
        sink("frame " + std::to_string(n));
        // Suspends from inside the delivery of frame 1, when frames 2 and 3 may already be read
        // and waiting in the same batch.
        if (n == 1)
            if (auto c = weak.lock()) c->suspend();
    });
    connection->resume();
    std::vector<std::uint8_t> stream;
    for (int n = 1; n <= 3; ++n) {
        const auto frame = numbered(1, n);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    write(stream);  // one write: one read, one batch
    ASSERT_TRUE(seen.waitForCount(1));
    // Once the queue has run what it had, the rest still waits.
    connection->targetQueue()->sync([] {});
    EXPECT_EQ(seen.size(), 1u);
    // Balances the suspend made by the handler. Frames 2 and 3 do not suspend again, so one resume
    // is enough for both.
    connection->resume();
    ASSERT_TRUE(seen.waitForCount(3));
    EXPECT_EQ(seen.values(), (std::vector<std::string>{"frame 1", "frame 2", "frame 3"}));
}

TEST_F(FramePathTest, FramesWrittenBySendersGoOutAsTheTreeWouldBeFramed) {
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    const XPCObject tree = message({{"n", XPCObject::int64(7)}, {"s", XPCObject::string("seven")}});
    // The frame built from the tree is the reference; the payload below is the same tree encoded
    // without the frame header. Both ways of sending must add a header that gives identical bytes.
    const auto expected = makeOutgoingFrame(tree, FrameKind::message, 0).bytes;
    const auto payload = encodeXPCFrame(tree).bytes;

    ASSERT_TRUE(connection->sendMessageWrittenBy(
        [&](std::vector<std::uint8_t>& out) { out.insert(out.end(), payload.begin(), payload.end()); }));
    ASSERT_TRUE(connection->sendMessageFrame(payload));
    EXPECT_EQ(readBytes(expected.size()), expected);
    EXPECT_EQ(readBytes(expected.size()), expected);

    // A writer that fails leaves nothing queued; the connection carries on.
    struct Refusal {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> writer;
        bool throws;  // std::invalid_argument or the writer's own error; else returns false
    };
    // The writers fail at different points: after a complete but unsuitable payload, after a good
    // payload, and after only three bytes. Whatever was written by then must be discarded. An
    // XPCWireError becomes a logged false, while the other failures reach the caller as
    // exceptions.
    const std::vector<Refusal> refusals{
        {"not a dictionary", [](auto& out) {
             const auto number = encodeXPCFrame(XPCObject::int64(1)).bytes;
             out.insert(out.end(), number.begin(), number.end());
         }, true},
        {"writer's own error after writing", [&](auto& out) {
             out.insert(out.end(), payload.begin(), payload.end());
             throw std::runtime_error("value cannot be encoded");
         }, true},
        {"beyond the wire limits", [&](auto& out) {
             out.insert(out.end(), payload.begin(), payload.begin() + 3);
             throw XPCWireError("frame too big");
         }, false},
    };
    LogCapture logs;
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        if (r.throws) {
            EXPECT_ANY_THROW(connection->sendMessageWrittenBy(r.writer));
        } else {
            EXPECT_FALSE(connection->sendMessageWrittenBy(r.writer));
        }
        // The writes above may still be counting what the socket took; nothing new waits.
        EXPECT_TRUE(test::eventually([&] { return connection->outgoingBytes() == 0; }));
    }
    EXPECT_TRUE(logs.contains("Not sending a message"));
    ASSERT_TRUE(connection->sendMessageFrame(payload));
    // Exactly one frame followed by silence shows that none of the three refused writers left
    // bytes in front of it or behind it.
    EXPECT_EQ(readBytes(expected.size()), expected);
    EXPECT_TRUE(rawSideQuiet());
    EXPECT_FALSE(connection->isInvalid());
}

TEST_F(FramePathTest, FramesSentTogetherGoOutInOrderBeforeTheCallReturns) {
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    const auto first = payloadOf(1), second = payloadOf(2), third = payloadOf(3);
    const std::vector<std::span<const std::uint8_t>> frames{first, second, third};
    ASSERT_TRUE(connection->sendMessageFrames(frames));
    // Written on this thread: nothing is left for the reactor to wake up for.
    EXPECT_EQ(connection->outgoingBytes(), 0u);
    auto expected = twoFrames(first, second);
    const auto last = rawFrame(1, 0, third);
    expected.insert(expected.end(), last.begin(), last.end());
    // One byte more than expected, so that surplus output would show up in the received length.
    std::vector<std::uint8_t> there(expected.size() + 1);
    // A single read without waiting: it gets the whole batch only if the call had already written
    // all three frames to the socket.
    const ssize_t got = ::recv(raw_.get(), there.data(), there.size(), MSG_DONTWAIT);
    ASSERT_EQ(got, static_cast<ssize_t>(expected.size())) << "already in the socket, whole";
    there.resize(expected.size());
    EXPECT_EQ(there, expected);
    EXPECT_TRUE(connection->sendMessageFrames({}));
    EXPECT_TRUE(rawSideQuiet());
}

// A sender that hands a batch over in parts: the held parts wait, and go out in order with the
// part that ends the batch, or with an empty call when nothing is left.
TEST_F(FramePathTest, HeldFramesWaitForTheSendThatEndsTheirBatch) {
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    const auto first = payloadOf(1), second = payloadOf(2), third = payloadOf(3);
    const std::vector<std::span<const std::uint8_t>> firstPart{first}, secondPart{second}, lastPart{third};
    ASSERT_TRUE(connection->sendMessageFrames(firstPart, /*hold=*/true));
    ASSERT_TRUE(connection->sendMessageFrames(secondPart, /*hold=*/true));
    EXPECT_GT(connection->outgoingBytes(), 0u);
    EXPECT_TRUE(rawSideQuietFor(200)) << "nothing written while the batch goes on, not by the reactor either";
    // An empty call that still holds does not end the batch: the two parts queued before it stay
    // unsent.
    EXPECT_TRUE(connection->sendMessageFrames({}, /*hold=*/true));
    EXPECT_TRUE(rawSideQuietFor(50));

    // The first call without hold releases everything, so the parts leave as 1, 2, 3.
    ASSERT_TRUE(connection->sendMessageFrames(lastPart));
    EXPECT_EQ(connection->outgoingBytes(), 0u);
    auto expected = twoFrames(first, second);
    const auto last = rawFrame(1, 0, third);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(readBytes(expected.size()), expected);

    ASSERT_TRUE(connection->sendMessageFrames(firstPart, /*hold=*/true));
    EXPECT_TRUE(rawSideQuiet());
    EXPECT_TRUE(connection->sendMessageFrames({}));
    EXPECT_EQ(readBytes(rawFrame(1, 0, first).size()), rawFrame(1, 0, first));
    EXPECT_TRUE(rawSideQuiet());
}

TEST_F(FramePathTest, FramesSentTogetherLeaveOutOneBeyondTheLimitsAndRefuseOneThatIsNoDictionary) {
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    const auto first = payloadOf(1), second = payloadOf(2);
    auto huge = payloadOf(3);
    // Resizing fills up with zeros, one byte beyond the limit. The head still says dictionary, so
    // the frame is turned down for its size and not for its type.
    huge.resize(XPCWireLimits{}.maxBytes + 1);  // still a dictionary's frame by its head
    const auto number = encodeXPCFrame(XPCObject::int64(1)).bytes;

    LogCapture logs;
    // The number stands in the middle on purpose: the frame before it must not have been queued by
    // the time the call throws.
    const std::vector<std::span<const std::uint8_t>> withNumber{first, number, second};
    EXPECT_THROW(connection->sendMessageFrames(withNumber), std::invalid_argument);
    EXPECT_EQ(connection->outgoingBytes(), 0u) << "nothing of the batch was queued";
    EXPECT_TRUE(rawSideQuiet());

    const std::vector<std::span<const std::uint8_t>> withHuge{first, huge, second};
    // False means that at least one frame was left out, not that nothing was sent: the frames
    // around the large one still go. A caller must not answer it by sending the whole batch again.
    EXPECT_FALSE(connection->sendMessageFrames(withHuge));
    EXPECT_TRUE(logs.contains("Not sending a message"));
    const auto expected = twoFrames(first, second);
    EXPECT_EQ(readBytes(expected.size()), expected) << "the others went, in order";
    EXPECT_TRUE(rawSideQuiet());
    EXPECT_FALSE(connection->isInvalid());

    connection->cancel();
    const std::vector<std::span<const std::uint8_t>> after{first};
    EXPECT_FALSE(connection->sendMessageFrames(after));
}

TEST_F(FramePathTest, AWriterMaySendOnTheConnectionWhileItWrites) {
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    const auto inner = payloadOf(1);
    const auto outer = payloadOf(2);
    // The writer runs without the connection's lock: its own send goes out first, whole, and the
    // outer frame is not mixed up with it.
    ASSERT_TRUE(connection->sendMessageWrittenBy([&](std::vector<std::uint8_t>& out) {
        // Two bytes of the outer payload are already written when the nested send starts, so a
        // buffer shared by both writers would mix the two frames.
        out.insert(out.end(), outer.begin(), outer.begin() + 2);
        ASSERT_TRUE(connection->sendMessageWrittenBy(
            [&](std::vector<std::uint8_t>& nested) { nested.insert(nested.end(), inner.begin(), inner.end()); }));
        out.insert(out.end(), outer.begin() + 2, outer.end());
    }));
    // The inner frame comes first because the outer one is queued only after its writer has
    // returned.
    const auto expected = twoFrames(inner, outer);
    EXPECT_EQ(readBytes(expected.size()), expected);
    EXPECT_TRUE(rawSideQuiet());
}

// Sends one numbered message from its destructor: made as a thread's first thread-local, it is
// destroyed after everything that thread made later, the sender's own buffers among them.
struct SendsAtThreadEnd {
    std::shared_ptr<Connection> connection;
    std::vector<std::uint8_t> payload;
    ~SendsAtThreadEnd() {
        // The pointer is empty if the thread never filled it in, and then nothing is sent.
        if (connection)
            connection->sendMessageWrittenBy(
                [this](std::vector<std::uint8_t>& out) { out.insert(out.end(), payload.begin(), payload.end()); });
    }
};

TEST_F(FramePathTest, AThreadLocalMaySendAsItsThreadEnds) {
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    const auto first = payloadOf(1);
    const auto last = payloadOf(2);
    std::thread([&] {
        // Must stay ahead of the first send on this thread. Thread-locals are destroyed in reverse
        // order of construction, so this one outlives any that the send below creates.
        thread_local SendsAtThreadEnd atEnd;
        atEnd.connection = connection;
        atEnd.payload = last;
        connection->sendMessageWrittenBy(
            [&](std::vector<std::uint8_t>& out) { out.insert(out.end(), first.begin(), first.end()); });
    }).join();
    // Joining the thread also waits for its thread-local destructors, so both sends have been made
    // by now, the one from the destructor last.
    const auto expected = twoFrames(first, last);
    EXPECT_EQ(readBytes(expected.size()), expected);
}

TEST_F(FramePathTest, FramesAndObjectsSentTogetherKeepTheirOrder) {
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    std::vector<std::uint8_t> expected;
    for (int n = 0; n < 200; ++n) {
        const XPCObject tree = message({{"n", XPCObject::int64(n)}});
        // Multiples of three go as objects, 67 of the 200, and the rest as ready payloads, so the
        // two ways of sending keep alternating on one connection.
        if (n % 3 == 0) {
            ASSERT_TRUE(connection->sendMessage(tree));
        } else {
            ASSERT_TRUE(connection->sendMessageFrame(encodeXPCFrame(tree).bytes));
        }
        // The same reference is used for both ways, so a difference in framing fails the final
        // comparison just as a change of order does.
        const auto frame = makeOutgoingFrame(tree, FrameKind::message, 0).bytes;
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(readBytes(expected.size()), expected);
}

}  // namespace
}  // namespace kestovar::xpc
