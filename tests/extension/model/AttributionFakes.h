#pragma once
// Fakes of the platform flow and of the attribution layers, answering from
// tables (for tests and benchmarks).
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extension/model/AttributionSources.h"
#include "extension/model/SocketFlowView.h"

namespace kestovar::test {

// Pads n to the twelve digits of the last group, so uuid(7) ends in 000000000007 and different
// numbers give different identifiers. Keep n at zero or above: a minus sign would take a digit's
// place, and the parsed result is dereferenced unchecked.
inline UUID uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *UUID::fromString(text);
}

// The address must be a valid literal, because the parse result is dereferenced without a check.
inline HostEndpoint host(const std::string& address, std::uint16_t port) {
    return HostEndpoint{*IPAddress::fromString(address), port};
}

class FakeSocketFlow : public SocketFlowView {
public:
    // Protocol 6 is TCP; pass 17 for a UDP flow. Everything else starts from the field defaults
    // below and can be changed after construction.
    FakeSocketFlow(int id, std::int32_t pid, int protocol = 6) : id_(uuid(id)), pid(pid), protocol(protocol) {}
    UUID identifier() const override { return id_; }
    std::optional<HostEndpoint> localEndpoint() const override { return local; }
    std::optional<HostEndpoint> remoteEndpoint() const override { return remote; }
    std::optional<URL> url() const override { return remoteURL; }
    int socketProtocol() const override { return protocol; }
    std::int32_t sourcePid() const override { return pid; }
    // Returns a reference to the field, so it stays valid while the fake lives and follows later
    // changes.
    const std::optional<std::string>& sourceAppIdentifier() const override { return appIdentifier; }
    std::string description() const override { return "fake " + id_.uuidString(); }
    std::optional<RecordedProcess> recordedSourceProcess() const override { return recorded; }

    UUID id_;
    std::int32_t pid;
    int protocol;
    std::optional<HostEndpoint> local = host("192.168.1.20", 50000);
    std::optional<HostEndpoint> remote = host("93.184.216.34", 443);
    std::optional<URL> remoteURL;
    std::optional<std::string> appIdentifier;
    std::optional<RecordedProcess> recorded;
};

struct FakeProcess {
    std::string path;
    std::optional<ProcessId> parent;
    std::optional<ProcessId> top;  // itself when absent
    std::optional<ProcessId> responsible;
    std::uint64_t startTime = 1;
};

// Answers from table by pid and counts the look-ups, so a test can check how often process data
// was asked for. A pid without an entry acts like a process that is gone.
class FakeProcesses : public attribution::ProcessInfoSource {
public:
    std::optional<std::string> path(ProcessId pid) const override {
        ++lookups;
        auto p = table.find(pid);
        return p == table.end() ? std::nullopt : std::optional<std::string>(p->second.path);
    }
    std::optional<ProcessId> parent(ProcessId pid) const override {
        ++lookups;
        auto p = table.find(pid);
        // Empty has two causes here: the pid is not in the table, or its entry names no parent.
        return p == table.end() ? std::nullopt : p->second.parent;
    }
    ProcessId topAncestor(ProcessId pid) const override {
        ++lookups;
        auto p = table.find(pid);
        // There is no empty answer here: an unknown pid, or an entry without top, is its own top
        // ancestor.
        return p == table.end() ? pid : p->second.top.value_or(pid);
    }
    std::optional<ProcessId> responsibleProcess(ProcessId pid) const override {
        ++lookups;
        auto p = table.find(pid);
        return p == table.end() ? std::nullopt : p->second.responsible;
    }
    std::optional<std::uint64_t> startTime(ProcessId pid) const override {
        ++lookups;
        auto p = table.find(pid);
        return p == table.end() ? std::nullopt : std::optional<std::uint64_t>(p->second.startTime);
    }
    // Reads its own set, not table, and leaves lookups alone; pid 1 counts as a service manager
    // even with an empty table.
    bool isServiceManager(ProcessId pid) const override { return serviceManagers.contains(pid); }
    std::map<ProcessId, FakeProcess> table;
    std::set<ProcessId> serviceManagers{1};
    // Look-ups of a pid's holder so far (each would read /proc for real).
    mutable int lookups = 0;
};

// Each executable is its own bundle (identifier = path) unless a table entry says otherwise.
class FakeCoalescing : public attribution::BundleCoalescing {
public:
    // A byIdentifier entry wins over a byPath entry, and an identifier without an entry falls
    // through to the path. With neither, "/bin/a" signed as "x" gives one bundle with identifier
    // "x" and path "/bin/a".
    std::vector<attribution::CoalescedBundle> coalescedBundles(
        const std::string& path, const std::optional<std::string>& signingIdentifier) const override {
        if (signingIdentifier) {
            if (auto c = byIdentifier.find(*signingIdentifier); c != byIdentifier.end()) return c->second;
        }
        if (auto c = byPath.find(path); c != byPath.end()) return c->second;
        return {{signingIdentifier.value_or(path), path, nullptr}};
    }
    // The signing identifier is ignored; the pid alone decides.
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
        // Keys must be spelled as IPAddress::description() prints the address, or the name is not
        // found.
        auto n = names.find(address.description());
        return n == names.end() ? std::nullopt : std::optional<std::string>(n->second);
    }
    std::map<std::string, std::string> names;
};

class FakeTrust : public attribution::ExecutableTrust {
public:
    // Matches whole paths: an entry for "/usr/bin" does not cover "/usr/bin/wget".
    bool isRootOwnedLocation(const std::string& path) const override { return trusted.contains(path); }
    std::set<std::string> trusted;
};

// One fake of each attribution source.
struct AttributionFakes {
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeCoalescing> coalescing = std::make_shared<FakeCoalescing>();
    std::shared_ptr<FakeNames> names = std::make_shared<FakeNames>();
    std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();

    // The result points at the same fakes, so tables filled after this call are still seen by the
    // code under test.
    AttributionSources sources() const {
        AttributionSources result;
        result.processes = processes;
        result.coalescing = coalescing;
        result.names = names;
        result.trust = trust;
        return result;
    }
};

}  // namespace kestovar::test
