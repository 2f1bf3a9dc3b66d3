#pragma once
// Rules, lists and a master tree for tests, with the fakes of AttributionFakes.h.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extension/model/AppTreeModelMaster.h"
#include "extension/model/TreeOperations.h"
#include "tests/extension/model/AttributionFakes.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::test {

inline std::shared_ptr<Rule> makeRule(int id, RuleVerdict verdict, std::int64_t priority = 0) {
    return std::make_shared<Rule>(uuid(id), verdict, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  FlowProto::any, FlowDirection::any, FlowTrafficClass::any, std::nullopt, priority);
}

inline std::shared_ptr<DomainList> makeList(int id, std::set<std::string> domains, std::string name = "list") {
    return std::make_shared<DomainList>(uuid(id), std::move(name), std::move(domains));
}

// A master tree on a queue of its own, with fakes for every source and a
// manual clock; the tests call it from the test thread, as the model queue would.
class MasterTreeTest : public ::testing::Test {
protected:
    MasterTreeTest() {
        model = std::make_unique<AppTreeModelMaster>(
            queue,
            std::make_shared<BackendAppBundle>("kestovar.group.rootBundle", "__RootBundle", "", nullptr),
            sources);
        model->sender = [this](EncodedUpdates batch) {
            for (auto& u : batch) sent.push_back(std::move(u));
        };
    }

    std::shared_ptr<FakeSocketFlow> socketFlow(int id, std::int32_t pid, int protocol = 6) {
        auto f = std::make_shared<FakeSocketFlow>(id, pid, protocol);
        socketFlows.push_back(f);
        return f;
    }

    AppTreeModelMaster::EventResult newFlow(const std::shared_ptr<FakeSocketFlow>& f) {
        return model->handle(FilterEvent::newFlow, f, std::nullopt, std::nullopt, nullptr);
    }

    // Operation and payload text of each queued change, in order.
    static std::vector<std::string> texts(std::span<const EncodedUpdate> updates) {
        std::vector<std::string> result;
        for (const auto& u : updates) result.push_back(u.volatileUpdate->description());
        return result;
    }
    std::vector<std::string> pending() const { return texts(model->pendingUpdates); }

    // Runs what the queue holds (delayed work the clock made due included).
    void settle() { queue->flush(); }

    ScopedManualClock clock{Date::sinceReferenceDate(1000)};
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("local.kestovar.test.FilterModelQueue");
    AttributionFakes fakes;
    std::shared_ptr<FakeProcesses>& processes = fakes.processes;
    std::shared_ptr<FakeCoalescing>& coalescing = fakes.coalescing;
    std::shared_ptr<FakeNames>& names = fakes.names;
    std::shared_ptr<FakeTrust>& trust = fakes.trust;
    AttributionSources sources = fakes.sources();
    std::unique_ptr<AppTreeModelMaster> model;
    std::vector<EncodedUpdate> sent;
    std::vector<std::shared_ptr<FakeSocketFlow>> socketFlows;
};

}  // namespace kestovar::test
