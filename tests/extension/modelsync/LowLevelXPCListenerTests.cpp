// The extension's end of the model-sync channel on real sockets: a listener of
// this process and application-side connections made from its endpoints.
#include <gtest/gtest.h>

#include "extension/model/ExtensionModelTypes.h"
#include "extension/modelsync/LowLevelXPCListener.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/log/Log.h"
#include "tests/platform/xpcconnection/TestProcess.h"
#include "tests/support/LogLines.h"

namespace kestovar {
namespace {

using xpc::test::Recorder;

// The listener sends frames that are already encoded. The update travels along with its frame, and
// both come from one object, so they can't disagree.
EncodedUpdate snapshot(SerializedUpdate::UpdateType operation, XPCPayload payload) {
    auto update = std::make_shared<const SerializedUpdate>(operation, std::move(payload));
    return EncodedUpdate{update, EncodedFrame(XPCFrameEncoder::encode(*update))};
}

// The application's side sends message objects instead of frames, so this encodes the same kind of
// update in the other form.
XPCObject envelope(XPCPayload payload) {
    return XPCEncoder::encode(SerializedUpdate(SerializedUpdate::UpdateType::new_, std::move(payload)));
}

// The application's side of one hand-off.
struct Application {
    // The members declared below are initialized before the constructor body runs, so the handlers
    // can capture them.
    explicit Application(const LLXPCListenerEndpoint& endpoint)
        : connection(LLXPCConnection::make(xpc::Connection::makeFromEndpoint(endpoint.endpoint()))) {
        connection->messageHandler = [sink = received.sink()](XPCType, const XPCObject& message) {
            sink(XPCDecoder::decode<SerializedUpdate>(message).description());
        };
        // Shared: the invalidation may arrive after this side is gone.
        connection->invalidationHandler = [invalidated = invalidated] { *invalidated = true; };
        // Resumed last, so that both handlers are in place before events are let in.
        connection->xpcConnection->resume();
    }
    // Cancelling here is how the tests make an application go away: resetting its pointer ends the
    // connection, and the listener sees the loss.
    ~Application() { connection->xpcConnection->cancel(); }
    // Clients speak first: the listener hands a peer over once it has sent something.
    void greet() { connection->xpcConnection->sendMessage(envelope(XPCPayload::ping())); }

    std::shared_ptr<LLXPCConnection> connection;
    Recorder<std::string> received;
    std::shared_ptr<std::atomic<bool>> invalidated = std::make_shared<std::atomic<bool>>(false);
};

using xpc::test::eventually;

class LowLevelXPCListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages are decoded once the listener runs, so the factory is installed before the
        // start.
        installExtensionModelFactory();
        listener->start([sink = handled.sink()](SerializedUpdate update) { sink(update.description()); });
    }
    // Also runs after the test that has already stopped the listener, so a second stop has to be
    // harmless.
    void TearDown() override { listener->stop(); }

    // A connected application whose peer is the current one.
    std::unique_ptr<Application> connect() {
        auto endpoint = listener->makeEndpoint();
        EXPECT_TRUE(endpoint);
        auto application = std::make_unique<Application>(*endpoint);
        // Counted before the greeting, since the ping could otherwise be included already and the
        // wait would expect one more. The first application waits for 1, the second for 2. Once
        // the ping is handled, the listener has taken this application as its current peer, which
        // the tests rely on right after connecting.
        const auto before = handled.values().size();
        application->greet();
        EXPECT_TRUE(handled.waitForCount(before + 1));
        return application;
    }

    // Declared before the listener, so it already captures when the listener is created and
    // started, and it is destroyed after it.
    LogCapture logs;
    std::shared_ptr<LowLevelXPCListener> listener = std::make_shared<LowLevelXPCListener>();
    Recorder<std::string> handled;
};

TEST_F(LowLevelXPCListenerTest, ABatchOfThreeSnapshotsArrivesAsThreeMessagesInOrder) {
    EXPECT_TRUE(listener->isStarted());
    EXPECT_TRUE(logs.contains("Low-level XPC Listener", "Low-level listener started"));
    EXPECT_TRUE(logs.contains("Low-level XPC listener", "Connection resume"));
    auto application = connect();
    EXPECT_EQ(handled.values(), std::vector<std::string>{"New Ping"});
    // Both ends live in this process, so the peer's pid is our own.
    EXPECT_TRUE(logs.contains("New incoming connection named --- from pid " + std::to_string(::getpid())));

    using Op = SerializedUpdate::UpdateType;
    // One call with three updates must give three separate messages. The mixed operations and
    // payloads make each description different, so a swapped order would show.
    listener->send({snapshot(Op::delete_, XPCPayload::empty()),
                    snapshot(Op::new_, XPCPayload::flowStatisticsDelta(
                                           *UUID::fromString("6B666C6F-775C-8000-0000-000000000001"),
                                           std::make_shared<StatisticsDelta>())),
                    snapshot(Op::new_, XPCPayload::completed())});
    ASSERT_TRUE(application->received.waitForCount(3));
    EXPECT_EQ(application->received.values(),
              (std::vector<std::string>{"Delete Empty", "New FlowStatisticsDelta", "New Completed"}));
}

TEST_F(LowLevelXPCListenerTest, AMessageThatIsNoEnvelopeIsLoggedTwiceAndReachesNoHandler) {
    auto application = connect();
    XPCObject bogus = XPCObject::dictionary();
    bogus.set("operation", XPCObject::int64(99));
    // The peer's text is described on the same line, escaped and cut.
    bogus.set("name", XPCObject::string("evil\nkestovar: forged line" + std::string(100000, 'x')));
    // Sent without the envelope helper, so the listener's decoder meets a dictionary that is no
    // update.
    application->connection->xpcConnection->sendMessage(bogus);
    application->greet();  // the next message still arrives: the connection stays up
    // One ping comes from connecting and one from the greeting after the bogus message. Waiting
    // for the second also means that the bogus message, sent earlier on the same connection, has
    // been dealt with before the log is read.
    ASSERT_TRUE(handled.waitForCount(2));
    EXPECT_EQ(handled.values(), (std::vector<std::string>{"New Ping", "New Ping"}));
    EXPECT_TRUE(logs.contains("Low-level XPC Listener", "Exception while decoding message: "));
    EXPECT_TRUE(logs.contains("Low-level XPC Listener", "TypeName: dictionary Description: "));
    // The newline must show up as the text \x0a, or the peer could start a log line of its own.
    // The 100000 filler characters must be cut to the description limit, with 200 more allowed for
    // the rest of the line.
    EXPECT_TRUE(testing::boundedSingleLines(logs, "evil\\x0akestovar: forged line",
                                            XPCObject::kXPCDescriptionLimit + 200));
}

TEST_F(LowLevelXPCListenerTest, TheSecondHandOffBecomesCurrentAndALateLossOfTheFirstLeavesIt) {
    auto first = connect();
    // Kept to show that the second hand-off really puts a different peer in place.
    auto firstPeer = listener->currentPeer();
    auto second = connect();
    auto secondPeer = listener->currentPeer();
    ASSERT_TRUE(secondPeer);
    EXPECT_NE(firstPeer, secondPeer);

    using Op = SerializedUpdate::UpdateType;
    listener->send({snapshot(Op::new_, XPCPayload::completed())});
    ASSERT_TRUE(second->received.waitForCount(1));

    // The first application goes away: its peer's invalidation arrives late.
    first.reset();
    // The loss has to be processed before the next check, which would otherwise pass simply by
    // being early.
    ASSERT_TRUE(eventually([&] { return logs.contains("Connection invalidated: "); }));
    // A listener that forgot its current peer on just any invalidation would fail here. The lost
    // peer must be compared with the current one first.
    EXPECT_EQ(listener->currentPeer(), secondPeer);
    listener->send({snapshot(Op::delete_, XPCPayload::empty())});
    ASSERT_TRUE(second->received.waitForCount(2));
    EXPECT_EQ(second->received.values(), (std::vector<std::string>{"New Completed", "Delete Empty"}));
}

TEST_F(LowLevelXPCListenerTest, OutboundMessagesGoOnlyToTheCurrentPeer) {
    auto first = connect();
    auto second = connect();
    using Op = SerializedUpdate::UpdateType;
    listener->send({snapshot(Op::new_, XPCPayload::completed())});
    ASSERT_TRUE(second->received.waitForCount(1));
    // A message the first still sends reaches the handler; nothing went to it.
    first->greet();
    // Two pings come from connecting and the third from the replaced application, whose incoming
    // messages are still handled.
    ASSERT_TRUE(handled.waitForCount(3));
    // Nothing announces a message that was not sent, so this is checked after the round trip
    // above, which gives a stray one time to arrive.
    EXPECT_TRUE(first->received.values().empty());
    EXPECT_FALSE(*first->invalidated) << "a replaced peer stays open";
}

TEST_F(LowLevelXPCListenerTest, LosingTheCurrentPeerLeavesTheChannelListening) {
    auto first = connect();
    first.reset();
    // The peer is forgotten first and the loss logged after, outside the listener's lock.
    ASSERT_TRUE(eventually([&] { return listener->currentPeer() == nullptr; }));
    EXPECT_TRUE(eventually([&] { return logs.contains("Low-level XPC Listener", "Connection invalidated: "); }));
    // With no current peer, sending must return without failing, and the channel must stay usable.
    listener->send({snapshot(SerializedUpdate::UpdateType::new_, XPCPayload::completed())});  // dropped
    // The same listener hands out a new endpoint without being started again.
    auto next = connect();
    ASSERT_TRUE(listener->currentPeer());
    listener->send({snapshot(SerializedUpdate::UpdateType::new_, XPCPayload::completed())});
    ASSERT_TRUE(next->received.waitForCount(1));
}

TEST_F(LowLevelXPCListenerTest, StopWhileConnectedCancelsTheListenerAndThePeer) {
    auto application = connect();
    // Made while the listener still runs, because after the stop no endpoint is given out. It is
    // used at the end to try a late connection.
    auto endpoint = listener->makeEndpoint();
    listener->stop();
    EXPECT_TRUE(logs.contains("Low-level listener stopped"));
    // The listener's own state is settled when stop returns and needs no waiting. The application
    // learns of it through its connection, so that check polls.
    EXPECT_FALSE(listener->isStarted());
    EXPECT_FALSE(listener->currentPeer());
    EXPECT_FALSE(listener->makeEndpoint());
    ASSERT_TRUE(eventually([&] { return application->invalidated->load(); })) << "the peer was cancelled";
    // The listener is gone too: an endpoint it made reaches nobody.
    Application late(*endpoint);
    late.greet();
    // A late application must be told that its connection is invalid, not be left waiting for an
    // answer.
    ASSERT_TRUE(eventually([&] { return late.invalidated->load(); }));
}

TEST(LowLevelXPCListenerShared, TheSharedChannelIsOneInstanceStoppedUntilStarted) {
    EXPECT_EQ(&LowLevelXPCListener::shared(), &LowLevelXPCListener::shared());
    // The shared instance belongs to the whole process, so this holds as long as no earlier test
    // in the program starts it. The fixture therefore creates its own listener.
    EXPECT_FALSE(LowLevelXPCListener::shared().isStarted());
    EXPECT_FALSE(LowLevelXPCListener::shared().makeEndpoint());
    LowLevelXPCListener::shared().send({});  // no peer: nothing
}

}  // namespace
}  // namespace kestovar
