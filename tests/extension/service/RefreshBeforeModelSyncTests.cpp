// The application's two ways into the filter race each other: its refresh goes
// over the service, its model-sync channel is accepted by another listener on
// another queue. A refresh that the service handles before that channel's peer
// is accepted must still bring the application the whole tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "extension/service/OwedRefresh.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/lowlevel/LLXPCListenerEndpoint.h"
#include "messaging/modelsync/ModelSyncClient.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/extension/service/ServiceTestSupport.h"

namespace kestovar::test {
namespace {

using xpc::test::Recorder;

// What the application's client hands to its tree.
class RecordingModel : public ModelSyncModel {
  public:
    void apply(std::shared_ptr<const SerializedUpdate> update) override {
        updates.add(update->description());
    }
    AnyPublisher<bool> modelReady() const override { return ready; }
    void channelLost() override {}
    Recorder<std::string> updates;
    CurrentValueSubject<bool> ready{false};
};

class RefreshBeforeModelSyncTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ModelFactory::install(ModelFactoryFor<SharedModelTypes>::shared());
        application->setModel(model);
        start();
    }
    void TearDown() override {
        application.reset();
        DispatchQueue::main()->drain();
        ServiceTest::TearDown();
        ModelFactory::install(nullptr);
    }

    std::shared_ptr<LLXPCListenerEndpoint> endpoint(ServiceClient& service) {
        auto archived = service.reply(filter_protocol::kGetModelSyncConnectionEndpoint);
        return archived ? LLXPCListenerEndpoint::fromArchive(*archived) : nullptr;
    }
    // Waits until the service has put the refresh on the model queue and the queue has run it.
    void refreshHandled(ServiceClient& service) {
        service.send(filter_protocol::kRequestFullModelRefresh);
        ASSERT_TRUE(service.reply(filter_protocol::kGetInfo).has_value());  // the calls are handled in order
        drainModelQueue();
    }
    // The application's greeting: the peer is handed to the model-sync listener once it speaks.
    void connectAndPing(const LLXPCListenerEndpoint& granted) {
        application->connect(granted);
        auto channel = application->connection();
        ASSERT_TRUE(channel);
        channel->xpcConnection->sendMessage(
            XPCEncoder::encode(SerializedUpdate(SerializedUpdate::UpdateType::new_, XPCPayload::ping())));
        ASSERT_TRUE(eventually([&] { return capture.contains("Received UI ping"); }));
    }
    // True once `count` whole snapshots arrived, and no more than that.
    bool snapshotsArrived(long count) {
        const auto completed = [](const std::vector<std::string>& seen) {
            return std::count(seen.begin(), seen.end(), "New Completed");
        };
        if (!model->updates.waitUntil(
                [&](const std::vector<std::string>& seen) { return completed(seen) >= count; }))
            return false;
        const auto seen = model->updates.values();
        return seen.front() == "Delete Empty" && seen.back() == "New Completed" && completed(seen) == count;
    }

    std::shared_ptr<RecordingModel> model = std::make_shared<RecordingModel>();
    std::shared_ptr<ModelSyncClient> application = ModelSyncClient::make(DispatchQueue::main());
};

TEST_F(RefreshBeforeModelSyncTest, ARefreshHandledBeforeThePeerIsAcceptedReachesItOnceItIs) {
    auto& service = connectAndGreet();
    auto granted = endpoint(service);
    ASSERT_TRUE(granted);

    // The application connected and greeted first, but its peer was not accepted
    // before the service had handled its refresh.
    refreshHandled(service);
    ASSERT_EQ(modelSync->currentPeer(), nullptr);
    connectAndPing(*granted);

    ASSERT_TRUE(snapshotsArrived(1)) << "the application never received the tree";
    // The owed snapshot is sent once: after a few more of the channel's checks
    // would have passed, the next refresh is only the second one to arrive.
    std::this_thread::sleep_for(std::chrono::duration<double>(5 * OwedRefresh::kCheckInterval));
    refreshHandled(service);
    EXPECT_TRUE(snapshotsArrived(2));
}

TEST_F(RefreshBeforeModelSyncTest, ARefreshWithThePeerAcceptedIsSentOnce) {
    auto& service = connectAndGreet();
    auto granted = endpoint(service);
    ASSERT_TRUE(granted);
    connectAndPing(*granted);

    refreshHandled(service);
    ASSERT_TRUE(snapshotsArrived(1));
    std::this_thread::sleep_for(std::chrono::duration<double>(5 * OwedRefresh::kCheckInterval));
    refreshHandled(service);
    EXPECT_TRUE(snapshotsArrived(2));
}

// The application's own order, as its start-up and its connection monitor follow it:
// connect, greet, and ask for the refresh at once. Which of the two the filter
// handles first varies from round to round; every round brings exactly one tree.
TEST_F(RefreshBeforeModelSyncTest, TheApplicationsOwnOrderBringsOneTreeEveryRound) {
    constexpr int kRounds = 20;
    for (int round = 1; round <= kRounds; ++round) {
        auto& service = connectAndGreet();
        auto granted = endpoint(service);
        ASSERT_TRUE(granted);
        application->connect(*granted);
        application->connection()->xpcConnection->sendMessage(
            XPCEncoder::encode(SerializedUpdate(SerializedUpdate::UpdateType::new_, XPCPayload::ping())));
        refreshHandled(service);
        ASSERT_TRUE(snapshotsArrived(round)) << "round " << round;

        // The application leaves; the next round is a new one on a channel without a peer.
        application->connection()->xpcConnection->cancel();
        application = ModelSyncClient::make(DispatchQueue::main());
        application->setModel(model);
        clients.clear();
        ASSERT_TRUE(eventually([&] { return modelSync->currentPeer() == nullptr; }));
        // The service lets an application hold two connections at most: the next round's
        // asks for its endpoint once this round's connection is gone.
        ASSERT_TRUE(eventually([&] {
            return capture.count("deinitialized") >= capture.count("Adding connection endpoint");
        }));
    }
    RecordProperty("refreshesOwed", static_cast<int>(capture.count("without a model-sync peer")));
}

}  // namespace
}  // namespace kestovar::test
