// The wrapper on real connections: an anonymous listener of this process and a
// connection made from one of its endpoints, both ends wrapped as the two
// programs wrap them.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <stdexcept>

#include "messaging/coder/XPCFrameDecoder.h"
#include "messaging/lowlevel/LLXPCConnection.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "platform/xpcconnection/Listener.h"
#include "tests/platform/xpcconnection/TestProcess.h"

namespace kestovar {
namespace {

using xpc::test::Recorder;

// What reached one wrapper's handlers, and on which queue.
struct Seen {
    std::string what;  // "message", "interrupted", "invalidated"
    // Only meaningful for "message"; the other two events leave it null.
    XPCType type = XPCType::null;
    XPCObject message;
    bool onOwnQueue = false;
};

// Installs handlers that note each event in `seen`. Call it before the connection is resumed, so
// that no event arrives while the handlers are still unset. The handlers hold the wrapper weakly:
// they are stored in the wrapper itself, and a strong pointer would keep it alive for good, so the
// release test could not pass.
void recordInto(const std::shared_ptr<LLXPCConnection>& wrapper, Recorder<Seen>& seen) {
    std::weak_ptr<LLXPCConnection> weak = wrapper;
    auto onQueue = [weak] {
        auto w = weak.lock();
        // Gives false, not a crash, when the wrapper is already gone.
        return w && w->queue->isCurrent();
    };
    auto sink = seen.sink();
    wrapper->interruptionHandler = [sink, onQueue] {
        sink(Seen{"interrupted", XPCType::null, {}, onQueue()});
    };
    wrapper->invalidationHandler = [sink, onQueue] {
        sink(Seen{"invalidated", XPCType::null, {}, onQueue()});
    };
    wrapper->messageHandler = [sink, onQueue](XPCType type, const XPCObject& message) {
        sink(Seen{"message", type, message, onQueue()});
    };
}

// Builds the dictionary {"n": n}, the same tree that an encoded Note with the key "n" arrives as,
// so the two can be compared directly.
XPCObject note(std::int64_t n) {
    XPCObject message = XPCObject::dictionary();
    message.set("n", XPCObject::int64(n));
    return message;
}

class LLXPCConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener = xpc::Listener::makeAnonymous();
        // Captures copies of the two shared pointers and not the fixture, so the recorders stay
        // valid for as long as the handler exists.
        listener->setEventHandler([peers = peers, seen = peerSeen](const xpc::Event& event) {
            if (!event.isConnection()) return;
            auto wrapper = LLXPCConnection::make(event.connection());
            recordInto(wrapper, *seen);
            // Added before the resume, so once a test has seen a message in peerSeen, the wrapper
            // that received it is already listed in peers.
            peers->add(wrapper);
            wrapper->xpcConnection->resume();
        });
        listener->resume();
    }
    void TearDown() override { listener->cancel(); }

    // The application's side: a wrapped connection from an endpoint that went through its archive form.
    std::shared_ptr<LLXPCConnection> connectClient() {
        auto endpoint =
            LLXPCListenerEndpoint::fromArchive(LLXPCListenerEndpoint(listener->makeEndpoint()).archived());
        // The ASSERT_ macros return without a value and so cannot be used in a function that
        // returns one.
        EXPECT_TRUE(endpoint);
        auto wrapper = LLXPCConnection::make(xpc::Connection::makeFromEndpoint(endpoint->endpoint()));
        recordInto(wrapper, clientSeen);
        wrapper->xpcConnection->resume();
        return wrapper;
    }

    std::shared_ptr<xpc::Listener> listener;
    // Weakly: only their connections' event handlers keep the peers' wrappers.
    std::shared_ptr<Recorder<std::weak_ptr<LLXPCConnection>>> peers =
        std::make_shared<Recorder<std::weak_ptr<LLXPCConnection>>>();
    std::shared_ptr<Recorder<Seen>> peerSeen = std::make_shared<Recorder<Seen>>();
    // Shared by all client wrappers of a test, so a count taken here covers every one of them.
    Recorder<Seen> clientSeen;
};

TEST(LLXPCConnectionLabel, QueueIsNamedAfterThePeersPid) {
    int pair[2];
    // Only gives the connection a real descriptor to own. The credentials are passed in by hand,
    // which is why the ids checked below can be made-up numbers.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    auto connection =
        xpc::Connection::makePeer(FileDescriptor(pair[0]), xpc::PeerCredentials{4321, 501, 20, 100007}, "");
    auto wrapper = LLXPCConnection::make(connection);
    EXPECT_EQ(wrapper->queue->label(), "local.kestovar.LowLevelXPC.connectionQueue-peer-4321");
    EXPECT_EQ(wrapper->processIdentifier, 4321);
    EXPECT_EQ(wrapper->effectiveUserIdentifier, 501u);
    EXPECT_EQ(wrapper->effectiveGroupIdentifier, 20u);
    EXPECT_EQ(wrapper->auditSessionIdentifier, 100007);
    // Wrapping redirects the connection's events to the wrapper's queue; the onOwnQueue checks of
    // the other tests rest on this.
    EXPECT_EQ(connection->targetQueue(), wrapper->queue);
    EXPECT_EQ(wrapper->description(), connection->description());
    connection->cancel();  // never resumed: this lets go of the wrapper
}

TEST_F(LLXPCConnectionTest, MessagesReachTheMessageHandlerOnTheWrappersQueueBothWays) {
    auto client = connectClient();
    // Both ends live in this process, so each sees the test's own pid as its peer.
    EXPECT_EQ(client->processIdentifier, ::getpid());
    EXPECT_EQ(client->queue->label(), LLXPCConnection::queueLabel(::getpid()));

    for (int i = 0; i < 3; ++i) client->xpcConnection->sendMessage(note(i));
    ASSERT_TRUE(peers->waitForCount(1));
    // Turns the weak entry into a strong one, which keeps the peer's wrapper alive for the reply
    // further down.
    auto peer = peers->values()[0].lock();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->processIdentifier, ::getpid());
    EXPECT_EQ(peer->effectiveUserIdentifier, ::geteuid());
    EXPECT_EQ(peer->effectiveGroupIdentifier, ::getegid());
    EXPECT_EQ(peer->auditSessionIdentifier, xpc::auditSessionOf(::getpid()));
    ASSERT_TRUE(peerSeen->waitForCount(3));
    const auto seen = peerSeen->values();
    // Comparing entry i with note(i) checks the order of delivery as well as the contents.
    for (int i = 0; i < 3; ++i) {
        const Seen& s = seen[i];
        EXPECT_EQ(s.what, "message");
        EXPECT_EQ(s.type, XPCType::dictionary);
        EXPECT_EQ(s.message, note(i));
        EXPECT_TRUE(s.onOwnQueue);
    }

    // The reply goes back over the same connection, so no second listener is needed.
    peer->xpcConnection->sendMessage(note(7));
    ASSERT_TRUE(clientSeen.waitForCount(1));
    EXPECT_EQ(clientSeen.values()[0].message, note(7));
    EXPECT_TRUE(clientSeen.values()[0].onOwnQueue);
}

TEST_F(LLXPCConnectionTest, EncodedValuesTravelAsFramesToTheFrameHandlerOrAsMessages) {
    using Note = std::map<std::string, std::int64_t>;
    // Without a frame handler, an encoded value reaches the message handler as its tree.
    auto client = connectClient();
    ASSERT_TRUE(client->sendEncoded(Note{{"n", 1}}));
    ASSERT_TRUE(peerSeen->waitForCount(1));
    EXPECT_EQ(peerSeen->values()[0].what, "message");
    EXPECT_EQ(peerSeen->values()[0].message, note(1));
    EXPECT_TRUE(peerSeen->values()[0].onOwnQueue);

    // With one, one-way messages without endpoints reach it as frames, on the wrapper's queue, and
    // the message handler sees none of them.
    auto framed = LLXPCConnection::make(xpc::Connection::makeFromEndpoint(listener->makeEndpoint()));
    recordInto(framed, clientSeen);
    // Each entry pairs the decoded "n" with whether the handler ran on the wrapper's queue.
    Recorder<std::pair<std::int64_t, bool>> frames;
    std::weak_ptr<LLXPCConnection> weak = framed;
    // The wrapper is captured weakly because it stores this handler itself. One decoder serves all
    // the frames.
    framed->frameHandler = [sink = frames.sink(), weak, decoder = std::make_shared<XPCFrameDecoder>()](
                               const XPCIndexedFrame& frame) {
        auto self = weak.lock();
        sink({decoder->decode<Note>(frame).at("n"), self && self->queue->isCurrent()});
    };
    framed->xpcConnection->resume();
    ASSERT_TRUE(framed->sendEncoded(Note{{"n", 2}}));
    ASSERT_TRUE(peers->waitForCount(2));
    // Index 1 is the peer of `framed`: the first client's message had been received, and its peer
    // listed, before `framed` was made.
    auto peer = peers->values()[1].lock();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->sendEncoded(Note{{"n", 3}}));
    // A message sent as a plain tree must reach the frame handler as well, so the frames expected
    // are 3 and then 4.
    peer->xpcConnection->sendMessage(note(4));
    ASSERT_TRUE(frames.waitForCount(2));
    EXPECT_EQ(frames.values(), (std::vector<std::pair<std::int64_t, bool>>{{3, true}, {4, true}}));
    // Both `client` and `framed` record here, so zero also shows that neither was interrupted or
    // invalidated.
    EXPECT_EQ(clientSeen.size(), 0u);

    // A value that is not a dictionary is no message.
    EXPECT_THROW(peer->sendEncoded(std::int64_t{5}), std::invalid_argument);
}

TEST_F(LLXPCConnectionTest, TerminationImminentReachesNeitherHandler) {
    auto client = connectClient();
    client->xpcConnection->sendMessage(note(0));
    // Makes sure that both ends are connected before the announcement, so that each could receive
    // it.
    ASSERT_TRUE(peerSeen->waitForCount(1));

    xpc::Connection::announceTerminationImminent();
    // A message sent after the announcement arrives after it: nothing came before it.
    peers->values()[0].lock()->xpcConnection->sendMessage(note(1));
    client->xpcConnection->sendMessage(note(2));
    ASSERT_TRUE(clientSeen.waitForCount(1));
    ASSERT_TRUE(peerSeen->waitForCount(2));
    // Had the announcement reached a handler, it would have been recorded first and this entry
    // would not be note(1). For the peer, index 0 is the message sent before the announcement, so
    // note(2) must be at index 1.
    EXPECT_EQ(clientSeen.values()[0].message, note(1));
    EXPECT_EQ(peerSeen->values()[1].message, note(2));
    // The exact counts, one and two, rule out an extra entry after the messages too.
    EXPECT_EQ(clientSeen.size(), 1u);
    EXPECT_EQ(peerSeen->size(), 2u);
}

TEST_F(LLXPCConnectionTest, InvalidationRunsTheHandlerOnceThenTheWrapperGoes) {
    auto client = connectClient();
    client->xpcConnection->sendMessage(note(0));
    ASSERT_TRUE(peers->waitForCount(1));
    // Kept weak on purpose: a strong pointer here would itself stop the wrapper from being
    // released.
    std::weak_ptr<LLXPCConnection> peer = peers->values()[0];

    client->xpcConnection->cancel();
    // Cancelling its own end also gives the client an invalidation, just as the peer gets one for
    // losing its partner.
    ASSERT_TRUE(
        clientSeen.waitUntil([](const auto& v) { return !v.empty() && v.back().what == "invalidated"; }));
    ASSERT_TRUE(
        peerSeen->waitUntil([](const auto& v) { return !v.empty() && v.back().what == "invalidated"; }));
    EXPECT_TRUE(peerSeen->values().back().onOwnQueue);

    // Only the connection's event handler held the peer's wrapper: once invalid, it is released.
    EXPECT_TRUE(xpc::test::eventually([&] { return peer.expired(); }));

    std::weak_ptr<LLXPCConnection> weakClient = client;
    // Drops the test's own reference. The wrapper can only expire now if the connection has let go
    // of it as well.
    client.reset();
    EXPECT_TRUE(xpc::test::eventually([&] { return weakClient.expired(); }));
    // The one entry is the invalidation: it ran once, with no interruption before it.
    EXPECT_EQ(clientSeen.size(), 1u);
}

TEST_F(LLXPCConnectionTest, LostServiceInterruptsANamedConnection) {
    xpc::test::RuntimeDirectory runtime;
    // The pid in the name keeps test processes that run at the same time from sharing a service.
    auto named = xpc::Listener::makeNamed("test.kestovar.lowlevel" + std::to_string(::getpid()));
    Recorder<std::shared_ptr<xpc::Connection>> accepted;
    named->setEventHandler([sink = accepted.sink()](const xpc::Event& event) {
        if (!event.isConnection()) return;
        // This end is not wrapped and its events do not matter here, so it gets an empty handler
        // before it is resumed.
        event.connection()->setEventHandler([](const xpc::Event&) {});
        event.connection()->resume();
        // Hands over a strong pointer, so the test can cancel this end later.
        sink(event.connection());
    });
    named->resume();

    auto wrapper = LLXPCConnection::make(xpc::Connection::makeForService(named->name()));
    recordInto(wrapper, clientSeen);
    wrapper->xpcConnection->resume();
    ASSERT_TRUE(accepted.waitForCount(1));
    // Only the accepted end is cancelled while the listener stays up. A connection made by service
    // name reports this as an interruption, where the endpoint connections of the test before end
    // in an invalidation.
    accepted.values()[0]->cancel();
    ASSERT_TRUE(clientSeen.waitForCount(1));
    EXPECT_EQ(clientSeen.values()[0].what, "interrupted");
    EXPECT_TRUE(clientSeen.values()[0].onOwnQueue);
    named->cancel();
    // After an interruption the connection is still usable, and it takes its own cancel to
    // invalidate it. The second entry must therefore be "invalidated", not another interruption.
    wrapper->xpcConnection->cancel();
    ASSERT_TRUE(clientSeen.waitForCount(2));
    EXPECT_EQ(clientSeen.values()[1].what, "invalidated");
}

}  // namespace
}  // namespace kestovar
