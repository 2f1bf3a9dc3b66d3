// The application's own client against the real service: availability, the
// switches, the model-sync endpoint, the tree's operations, and what its
// leaving does.
#include <future>

#include <gtest/gtest.h>

#include "messaging/client/ContentFilterClient.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/extension/service/ServiceTestSupport.h"

namespace kestovar::test {
namespace {

// The value a completion received, once it has been called.
template <class T>
class Outcome {
public:
    ContentFilterClient::Completion<T> completion() {
        // The completion shares ownership of the promise, so it may be called even after this
        // Outcome is gone. It must be called once only, as setting a promise twice throws.
        return [promise = promise_](const ContentFilterClient::Result<T>& result) { promise->set_value(result); };
    }
    std::optional<T> value() {
        // The future can be taken from a promise only once, so value() may be called a single time
        // for each Outcome.
        auto future = promise_->get_future();
        if (future.wait_for(xpc::test::kPatience) != std::future_status::ready) return std::nullopt;
        auto result = future.get();
        // An error result and a timeout both come back as nullopt, so a test sees that no value
        // arrived but not why.
        if (auto* value = std::get_if<T>(&result)) return *value;
        return std::nullopt;
    }

private:
    std::shared_ptr<std::promise<ContentFilterClient::Result<T>>> promise_ =
        std::make_shared<std::promise<ContentFilterClient::Result<T>>>();
};

TEST_F(ServiceTest, TheApplicationsClientUsesEveryOperation) {
    start();
    dnsCache.store("example.org", *IPAddress::fromString("192.0.2.7"));
    auto client = ContentFilterClient::make({[name = serviceName] { return name; }, 400, DispatchQueue::main()});

    std::optional<ContentFilterClient::Availability> availability;
    client->checkAvailability(false, [&](ContentFilterClient::Availability a) { availability = a; });
    // This completion is awaited by running the run loop, whereas Outcome::value() blocks the
    // thread without running it.
    ASSERT_TRUE(RunLoop::runUntil([&] { return availability.has_value(); }, 15.0));
    EXPECT_EQ(*availability, ContentFilterClient::Availability::installed);

    Outcome<bool> enabled;
    client->setFilter(true, enabled.completion());
    EXPECT_EQ(enabled.value(), true);
    EXPECT_TRUE(engine->enabled.load());

    Outcome<std::shared_ptr<LLXPCListenerEndpoint>> endpoint;
    client->getModelSyncConnectionEndpoint(endpoint.completion());
    auto granted = endpoint.value();
    ASSERT_TRUE(granted);
    // The check above shows that an answer came; this one shows that the endpoint in it is not
    // null.
    EXPECT_TRUE(*granted);

    Outcome<std::map<std::string, std::string>> cache;
    client->getDNSCache(cache.completion());
    // The cache was filled by name but is reported the other way round, with the address as the
    // key.
    EXPECT_EQ(cache.value(), (std::map<std::string, std::string>{{"192.0.2.7", "example.org"}}));

    client->updateDomainList(DomainList(*UUID::fromString("00000000-0000-0000-0000-000000000042"), "ads", {"ads.example"}));
    Outcome<std::string> dump;
    client->getModelDump(dump.completion());  // answered after the list was entered
    EXPECT_TRUE(dump.value().has_value());
    EXPECT_EQ(engine->modelQueue()->syncResult([&] { return engine->model().domainListMap.size(); }), 1u);

    client->invalidateServiceConnection();
    // The service learns of the client's leaving on its own time, so the stop is waited for before
    // the switch is read.
    EXPECT_TRUE(eventually([&] { return capture.contains("Filter stopped"); }));
    EXPECT_FALSE(engine->enabled.load());
    // Removing the departed client's domain lists is work for the model queue, so it is drained
    // before the map is counted again.
    drainModelQueue();
    EXPECT_EQ(engine->modelQueue()->syncResult([&] { return engine->model().domainListMap.size(); }), 0u);
}

}  // namespace
}  // namespace kestovar::test
