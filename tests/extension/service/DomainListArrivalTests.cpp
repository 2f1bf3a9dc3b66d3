// A rule that names a domain list the application has not sent yet matches
// nothing; when the list arrives through the service, the live flows of the
// rule's bundle are evaluated again, without waiting for their next event.
#include <gtest/gtest.h>

#include "messaging/client/ContentFilterClient.h"
#include "tests/extension/engine/EngineTestSupport.h"
#include "tests/extension/service/ServiceTestSupport.h"

namespace kestovar::test {
namespace {

class DomainListArrivalTest : public ServiceTest {
  protected:
    DomainListArrivalTest() {
        provider = arrivalProvider;
        arrivalProvider->setFlowSource(arrivalSource);
        sources = arrivalFakes.sources();
        arrivalFakes.processes->table[10] = FakeProcess{"/usr/bin/browser"};
        arrivalFakes.names->names["93.184.216.34"] = "ads.example";
    }

    std::shared_ptr<TestProvider> arrivalProvider = std::make_shared<TestProvider>();
    std::shared_ptr<RecordingFlowSource> arrivalSource = std::make_shared<RecordingFlowSource>();
    AttributionFakes arrivalFakes;
};

TEST_F(DomainListArrivalTest, AnAwaitedListBlocksTheLiveFlowsItNames) {
    start();
    engine->enabled = true;
    const auto flow = platformFlow(1, 10, "93.184.216.34", 443);
    EXPECT_EQ(engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt),
              FlowVerdict::allow);
    const auto listId = *UUID::fromString("00000000-0000-0000-0000-000000000042");
    engine->modelQueue()->sync([&] {
        engine->applyRuleSet(
            {{"/usr/bin/browser", {RuleTransport(listId, makeRule(1, RuleVerdict::block))}}});
    });
    // Waiting for its list, the rule lets the flow be.
    EXPECT_TRUE(arrivalSource->taken().empty());

    // A client that sends no options: a full-lockdown switch would re-evaluate everything by itself.
    auto client = ContentFilterClient::makeWithoutOptions(
        {[name = serviceName] { return name; }, 400, DispatchQueue::main()});
    client->updateDomainList(DomainList(listId, "ads", {"ads.example"}));
    const bool dropped = eventually([&] { return !arrivalSource->taken().empty(); });
    // Only the flows the list concerns were looked at again, not everything.
    EXPECT_EQ(reevaluations(), 0u);
    client->invalidateServiceConnection();
    EXPECT_TRUE(eventually([&] { return capture.contains("Filter stopped"); }));
    ASSERT_TRUE(dropped);
    const auto taken = arrivalSource->taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front().flow, flow->identifier());
    EXPECT_EQ(taken.front().kind, NEFilterVerdictKind::drop);
    EXPECT_TRUE(engine->modelQueue()->syncResult(
        [&] { return !engine->model().flowMap.contains(flow->identifier()); }));
}

}  // namespace
}  // namespace kestovar::test
