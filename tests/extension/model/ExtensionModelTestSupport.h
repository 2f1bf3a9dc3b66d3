#pragma once
// Fakes of the platform flow and of the attribution layers, and a test tree.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extension/model/AppTreeModelMaster.h"
#include "extension/model/TreeOperations.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::test {

inline UUID uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *UUID::fromString(text);
}

inline HostEndpoint host(const std::string& address, std::uint16_t port) {
    return HostEndpoint{*IPAddress::fromString(address), port};
}

class FakeSocketFlow : public SocketFlowView {
  public:
    FakeSocketFlow(int id, std::int32_t pid, int protocol = 6) : id_(uuid(id)), pid(pid), protocol(protocol) {}
    UUID identifier() const override { return id_; }
    std::optional<HostEndpoint> localEndpoint() const override { return local; }
    std::optional<HostEndpoint> remoteEndpoint() const override { return remote; }
    std::optional<URL> url() const override { return remoteURL; }
    int socketProtocol() const override { return protocol; }
    std::int32_t sourcePid() const override { return pid; }
    std::optional<std::string> sourceAppIdentifier() const override { return appIdentifier; }
    std::string description() const override { return "fake " + id_.uuidString(); }

    UUID id_;
    std::int32_t pid;
    int protocol;
    std::optional<HostEndpoint> local = host("192.168.1.20", 50000);
    std::optional<HostEndpoint> remote = host("93.184.216.34", 443);
    std::optional<URL> remoteURL;
    std::optional<std::string> appIdentifier;
};

struct FakeProcess {
    std::string path;
    std::optional<ProcessId> parent;
    std::optional<ProcessId> top;  // itself when absent
    std::optional<ProcessId> responsible;
    std::uint64_t startTime = 1;
};

class FakeProcesses : public attribution::ProcessInfoSource {
  public:
    std::optional<std::string> path(ProcessId pid) const override {
        auto p = table.find(pid);
        return p == table.end() ? std::nullopt : std::optional<std::string>(p->second.path);
    }
    std::optional<ProcessId> parent(ProcessId pid) const override {
        auto p = table.find(pid);
        return p == table.end() ? std::nullopt : p->second.parent;
    }
    ProcessId topAncestor(ProcessId pid) const override {
        auto p = table.find(pid);
        return p == table.end() ? pid : p->second.top.value_or(pid);
    }
    std::optional<ProcessId> responsibleProcess(ProcessId pid) const override {
        auto p = table.find(pid);
        return p == table.end() ? std::nullopt : p->second.responsible;
    }
    std::optional<std::uint64_t> startTime(ProcessId pid) const override {
        auto p = table.find(pid);
        return p == table.end() ? std::nullopt : std::optional<std::uint64_t>(p->second.startTime);
    }
    std::map<ProcessId, FakeProcess> table;
};

// Each executable is its own bundle (identifier = path) unless a table entry says otherwise.
class FakeCoalescing : public attribution::BundleCoalescing {
  public:
    std::vector<attribution::CoalescedBundle> coalescedBundles(
        const std::string& path, const std::optional<std::string>& signingIdentifier) const override {
        if (signingIdentifier) {
            if (auto c = byIdentifier.find(*signingIdentifier); c != byIdentifier.end()) return c->second;
        }
        if (auto c = byPath.find(path); c != byPath.end()) return c->second;
        return {{signingIdentifier.value_or(path), path, nullptr}};
    }
    std::optional<ProcessId> xpcParentPid(ProcessId pid, const std::optional<std::string>&) const override {
        auto p = xpcParents.find(pid);
        return p == xpcParents.end() ? std::nullopt : std::optional<ProcessId>(p->second);
    }
    std::map<std::string, std::vector<attribution::CoalescedBundle>> byPath;
    std::map<std::string, std::vector<attribution::CoalescedBundle>> byIdentifier;
    std::map<ProcessId, ProcessId> xpcParents;
};

class FakeNames : public attribution::EndpointNameLookup {
  public:
    std::optional<std::string> hostName(const IPAddress& address) const override {
        auto n = names.find(address.description());
        return n == names.end() ? std::nullopt : std::optional<std::string>(n->second);
    }
    std::map<std::string, std::string> names;
};

class FakeTrust : public attribution::ExecutableTrust {
  public:
    bool isRootOwnedLocation(const std::string& path) const override { return trusted.contains(path); }
    std::set<std::string> trusted;
};

// One fake of each attribution source.
struct AttributionFakes {
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeCoalescing> coalescing = std::make_shared<FakeCoalescing>();
    std::shared_ptr<FakeNames> names = std::make_shared<FakeNames>();
    std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();

    AttributionSources sources() const {
        AttributionSources result;
        result.processes = processes;
        result.coalescing = coalescing;
        result.names = names;
        result.trust = trust;
        return result;
    }
};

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
        model->sender = [this](std::vector<EncodedUpdate> batch) {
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
    static std::vector<std::string> texts(const std::vector<EncodedUpdate>& updates) {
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
