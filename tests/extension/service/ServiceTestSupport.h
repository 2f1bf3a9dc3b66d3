#pragma once
// A started service on a real socket, with a real engine and model-sync
// listener behind it, and folders of its own for the whole test program.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extension/dns/DnsCache.h"
#include "extension/engine/FilterEngine.h"
#include "extension/modelsync/LowLevelXPCListener.h"
#include "extension/service/XPCListener.h"
#include "platform/log/Log.h"
#include "tests/extension/service/ServiceClient.h"
#include "tests/platform/xpcconnection/TestProcess.h"

namespace kestovar::test {

using xpc::test::eventually;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        modelSync = std::make_shared<LowLevelXPCListener>();
        std::weak_ptr<LowLevelXPCListener> weakModelSync = modelSync;
        engine = FilterEngine::make(provider, sources, [weakModelSync](EncodedUpdates batch, bool more) {
            if (auto strong = weakModelSync.lock()) strong->send(batch, more);
        });
        std::weak_ptr<FilterEngine> weakEngine = engine;
        modelSync->start([weakEngine](SerializedUpdate update) {
            if (auto strong = weakEngine.lock()) strong->receive(std::move(update));
        });
        listener = XPCListener::make(*modelSync, dnsCache);
        static std::atomic<int> counter{0};
        serviceName = "local.kestovar.test.service-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    }

    void TearDown() override {
        // Lets the service finish with every connection, so that nothing of this test
        // reaches the next one's log.
        clients.clear();
        EXPECT_TRUE(eventually([&] {
            return capture.count("deinitialized") >= capture.count("Adding connection endpoint");
        }));
        drainModelQueue();
        listener->stop();
        engine->stop();
        modelSync->stop();
    }

    XPCServiceSettings settings(std::optional<std::filesystem::path> application = std::nullopt) const {
        XPCServiceSettings result;
        result.serviceName = serviceName;
        result.peers.allowedUser = ::geteuid();
        result.peers.applicationExecutable = std::move(application);
        result.shortVersion = "1.2.3";
        result.bundleVersion = "456";
        return result;
    }
    void start(std::optional<std::filesystem::path> application = std::nullopt) {
        listener->start(engine, settings(std::move(application)));
    }

    ServiceClient& connect() {
        clients.push_back(std::make_unique<ServiceClient>(serviceName));
        return *clients.back();
    }
    // A client whose first call has been answered: it is in the listener's list.
    ServiceClient& connectAndGreet() {
        auto& client = connect();
        EXPECT_TRUE(client.reply(filter_protocol::kGetInfo).has_value());
        return client;
    }
    // Ends a client and waits until the service has seen it go.
    void disconnect(ServiceClient& client, const std::string& awaitedLog) {
        client.invalidate();
        EXPECT_TRUE(eventually([&] { return capture.contains(awaitedLog); })) << awaitedLog;
    }

    // Waits for the work the service queued on the model queue.
    void drainModelQueue() { engine->modelQueue()->sync([] {}); }
    std::size_t reevaluations() const { return capture.count("Reevaluating all rules"); }

    // What the engine is made with; a fixture that needs them sets them in its constructor.
    std::shared_ptr<NEFilterDataProvider> provider;
    AttributionSources sources;

    LogCapture capture;
    DnsCache dnsCache;
    std::shared_ptr<LowLevelXPCListener> modelSync;
    std::shared_ptr<FilterEngine> engine;
    std::shared_ptr<XPCListener> listener;
    std::string serviceName;
    std::vector<std::unique_ptr<ServiceClient>> clients;
};

}  // namespace kestovar::test
