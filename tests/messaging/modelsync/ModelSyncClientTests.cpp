/*
 * Runs ModelSyncClient against a real child process that plays the filter extension and hands out
 * its model-sync endpoint over a service connection. The tests follow the channel from connecting,
 * through decoded updates reaching the model, to its loss. A loss is noticed in two stages: the
 * model is told and liveConnection becomes null at once, while connection stays set until the main
 * queue handles the loss. The tests therefore choose with care when the main queue is pumped,
 * using waitWithoutMainQueue to look at the state between the two stages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "messaging/coder/XPCEncoder.h"
#include "messaging/modelsync/ModelSyncClient.h"
#include "messaging/status/FilterExtensionProtocol.h"
#include "platform/log/Log.h"
#include "platform/xpcservice/ServiceConnection.h"
#include "tests/platform/xpcconnection/TestProcess.h"
#include "tests/support/LogLines.h"

namespace kestovar {
namespace {

using xpc::test::ChildProcess;
using xpc::test::Recorder;
using xpc::test::RuntimeDirectory;

// Records what the client hands over.
class RecordingModel : public ModelSyncModel {
public:
    // Keeps the description rather than the update, so a test can compare a whole sequence as
    // plain strings.
    void apply(std::shared_ptr<const SerializedUpdate> update) override { updates.add(update->description()); }
    AnyPublisher<bool> modelReady() const override { return ready; }
    void channelLost() override { ++losses; }
    Recorder<std::string> updates;
    // Atomic because the loss is reported from another thread while the test thread polls the
    // count.
    std::atomic<int> losses{0};
    CurrentValueSubject<bool> ready{false};
};

// One fake extension process and a service connection to it.
struct Extension {
    explicit Extension(const std::string& service)
        : process(FAKE_FILTER_EXTENSION, {service}), connection(xpc::ServiceConnection::makeForService(service)) {
        // Blocks until the child prints its first line. Another line, or none, leaves ready false,
        // which each test asserts before using the process.
        ready = process.waitForLine() == std::optional<std::string>("ready");
        connection->setRemoteObjectInterface(filter_protocol::interface());
        connection->resume();
    }
    // Fetches the endpoint with a blocking wait. The error handler ignores failures, so a failed
    // call shows up as no reply and gives a null pointer, as does a reply that does not come in
    // time.
    std::shared_ptr<LLXPCListenerEndpoint> endpoint() {
        Recorder<XPCObject> replies;
        auto proxy = connection->remoteObjectProxyWithErrorHandler([](const xpc::ServiceError&) {});
        proxy.call(filter_protocol::kGetModelSyncConnectionEndpoint, XPCObject::null(), replies.sink());
        if (!replies.waitForCount(1)) return nullptr;
        return LLXPCListenerEndpoint::fromArchive(replies.values().front());
    }
    // Greets the extension on the model-sync channel and waits until it has the peer.
    bool greet(const std::shared_ptr<LLXPCConnection>& channel) {
        channel->xpcConnection->sendMessage(
            XPCEncoder::encode(SerializedUpdate(SerializedUpdate::UpdateType::new_, XPCPayload::ping())));
        std::optional<std::string> line;
        // Lines the child prints before the awaited one are skipped; the loop also ends when no
        // further line comes, and the greeting then counts as failed.
        do line = process.waitForLine(); while (line && *line != "peer ping");
        return line.has_value();
    }
    void requestFullModel() {
        connection->remoteObjectProxyWithErrorHandler([](const xpc::ServiceError&) {})
            .call(filter_protocol::kRequestFullModelRefresh);
    }
    // The connection is invalidated while the child still exists, since the members are destroyed
    // only after this body, the connection before the process.
    ~Extension() { connection->invalidate(); }

    ChildProcess process;
    std::shared_ptr<xpc::ServiceConnection> connection;
    bool ready = false;
};

// Waits for another thread while the main queue stays unpumped.
bool waitWithoutMainQueue(const std::function<bool()>& predicate) {
    // Polls every 2 milliseconds by sleeping instead of running the run loop, so work queued on
    // the main queue stays there. The predicate is tested before the deadline, so a condition that
    // already holds succeeds without a wait.
    const auto deadline = std::chrono::steady_clock::now() + xpc::test::kPatience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool pumpMainUntil(const std::function<bool()>& predicate) { return RunLoop::runUntil(predicate, 15.0); }

class ModelSyncClientTest : public ::testing::Test {
protected:
    RuntimeDirectory runtime;
    LogCapture logs;
    std::shared_ptr<RecordingModel> model = std::make_shared<RecordingModel>();
    std::shared_ptr<ModelSyncClient> client = ModelSyncClient::make(DispatchQueue::main());
    void SetUp() override {
        // The factory is installed for the whole process, so TearDown has to take it out again; it
        // does so only after draining, as queued work may still need it.
        ModelFactory::install(ModelFactoryFor<SharedModelTypes>::shared());
        client->setModel(model);
    }
    void TearDown() override {
        DispatchQueue::main()->drain();
        ModelFactory::install(nullptr);
    }
};

TEST_F(ModelSyncClientTest, ReceivesEnvelopesOverTheHandedOverEndpointAndDropsUndecodableOnes) {
    Extension extension("local.kestovar.test.sync");
    ASSERT_TRUE(extension.ready);
    auto endpoint = extension.endpoint();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(client->connectionStatus(), XPCConnection::Status::indeterminate);
    client->connect(*endpoint);
    ASSERT_TRUE(client->connection());
    EXPECT_EQ(logs.count("Connection to model endpoint"), 1u);

    // A second endpoint while connected changes nothing.
    auto connection = client->connection();
    // Both the pointer and the log count are checked: the same pointer shows that the channel was
    // kept, the unchanged count that no second connection was begun.
    client->connect(*extension.endpoint());
    EXPECT_EQ(client->connection(), connection);
    EXPECT_EQ(logs.count("Connection to model endpoint"), 1u);

    // The channel also carries the application's messages to the extension.
    ASSERT_TRUE(extension.greet(connection));
    // Requested only after the greeting, when the extension has a peer on this channel to send the
    // model to.
    extension.requestFullModel();
    ASSERT_TRUE(model->updates.waitForCount(3));
    // Exactly three updates arrive although the extension also sends a message that cannot be
    // decoded: that one is logged and does not reach the model, and it does not stop the others.
    EXPECT_EQ(model->updates.values(),
              (std::vector<std::string>{"Delete Empty", "New Bundle org.example.app", "New Completed"}));
    ASSERT_TRUE(pumpMainUntil([&] { return logs.contains("TypeName: dictionary Description: "); }));
    // The undecodable message is described on the line that names its type.
    EXPECT_TRUE(testing::boundedSingleLines(logs, "TypeName: dictionary Description: <dictionary: ",
                                            XPCObject::kXPCDescriptionLimit + 200));
    EXPECT_TRUE(logs.contains("ModelSyncClient", "Exception while decoding message: "));
}

TEST_F(ModelSyncClientTest, ALossDropsTheConnectionAndRecordsWhy) {
    Extension extension("local.kestovar.test.loss");
    ASSERT_TRUE(extension.ready);
    client->connect(*extension.endpoint());
    ASSERT_TRUE(client->connection());
    EXPECT_EQ(client->liveConnection(), client->connection());
    EXPECT_EQ(model->losses, 0);
    extension.process.kill();
    // The model hears of the loss at once, before the loss reaches the main queue.
    ASSERT_TRUE(waitWithoutMainQueue([&] { return model->losses > 0; }));
    EXPECT_EQ(client->liveConnection(), nullptr);
    // Only pumping the main queue clears connection(); until then it still returns the lost
    // channel, which is why senders need liveConnection().
    ASSERT_TRUE(pumpMainUntil([&] { return !client->connection(); }));
    EXPECT_EQ(model->losses, 1) << "one loss, told once";
    EXPECT_EQ(client->connectionStatus(), XPCConnection::Status::invalidated);
    EXPECT_TRUE(logs.contains("ModelSyncClient", "Low-level XPC connection invalidated"));
}

TEST_F(ModelSyncClientTest, AStaleConnectionIsReplacedBeforeItsLossIsHandled) {
    // Two extensions under different service names stand for the one that died and its successor,
    // so the second can be started without touching the first.
    auto first = std::make_unique<Extension>("local.kestovar.test.stale1");
    ASSERT_TRUE(first->ready);
    client->connect(*first->endpoint());
    auto old = client->connection();
    ASSERT_TRUE(old);

    // The extension goes away; its loss waits on the main queue, which nobody pumps yet.
    first->process.kill();
    // Waiting must not pump the main queue here: handling the loss would clear the old connection,
    // and connect would no longer meet a stale one.
    ASSERT_TRUE(waitWithoutMainQueue([&] { return old->xpcConnection->isInvalid(); }));
    EXPECT_EQ(client->connection(), old);
    EXPECT_EQ(client->liveConnection(), nullptr) << "nothing to send on";
    ASSERT_TRUE(waitWithoutMainQueue([&] { return model->losses > 0; }));

    Extension second("local.kestovar.test.stale2");
    ASSERT_TRUE(second.ready);
    // This connect takes effect although connection() is still set, because the channel it holds
    // is invalid; with a valid channel it would be ignored, as the first test shows.
    client->connect(*second.endpoint());
    auto fresh = client->connection();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(logs.count("Connection to model endpoint"), 2u);

    // The old loss arrives late and must not drop the new channel.
    DispatchQueue::main()->drain();
    EXPECT_EQ(client->connection(), fresh);
    EXPECT_EQ(client->liveConnection(), fresh);
    ASSERT_TRUE(second.greet(fresh));
    second.requestFullModel();
    ASSERT_TRUE(model->updates.waitUntil([](const auto& v) { return !v.empty() && v.back() == "New Completed"; }));
    // The late loss is dropped without the usual log line, since it does not concern the current
    // connection.
    EXPECT_FALSE(logs.contains("Low-level XPC connection invalidated"));
}

}  // namespace
}  // namespace kestovar
