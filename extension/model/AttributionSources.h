#pragma once
// What attribution needs from the process-identity, coalescing and DNS layers.
// Every call answers at once from what is known: the tree calls them on the
// model queue, where nothing may wait. A look-up that misses answers nothing;
// its layer may retry on its own queue, and a later flow of the process finds
// the answer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/model/IPAddress.h"
#include "shared/model/Override.h"

namespace kestovar {

// Named apart from the layers that implement them, which plug in through adapters.
namespace attribution {

using ProcessId = std::int32_t;

class ProcessInfoSource {
  public:
    virtual ~ProcessInfoSource() = default;
    // Executable path; nothing when the process is gone or unreadable.
    virtual std::optional<std::string> path(ProcessId pid) const = 0;
    virtual std::optional<ProcessId> parent(ProcessId pid) const = 0;
    // The ancestor directly below pid 1 or the user's service manager, or the process itself.
    virtual ProcessId topAncestor(ProcessId pid) const = 0;
    // The leader of the process's scope or service, when it has one.
    virtual std::optional<ProcessId> responsibleProcess(ProcessId pid) const = 0;
    // Start time in clock ticks since boot; with the pid it names one process, so
    // a reused pid is never taken for the old process.
    virtual std::optional<std::uint64_t> startTime(ProcessId pid) const = 0;
};

// One level of a process's bundle chain.
struct CoalescedBundle {
    std::string signingIdentifier;
    std::string path;
    std::shared_ptr<const Override> override;
};

class BundleCoalescing {
  public:
    virtual ~BundleCoalescing() = default;
    // The bundles an executable belongs to, innermost first.
    virtual std::vector<CoalescedBundle> coalescedBundles(const std::string& path,
                                                          const std::optional<std::string>& signingIdentifier) const = 0;
    // The application an XPC-style helper works for, when known now.
    virtual std::optional<ProcessId> xpcParentPid(ProcessId pid,
                                                  const std::optional<std::string>& signingIdentifier) const = 0;
};

// The host name seen for an address (the DNS answer cache).
class EndpointNameLookup {
  public:
    virtual ~EndpointNameLookup() = default;
    virtual std::optional<std::string> hostName(const IPAddress& address) const = 0;
};

// Whether an executable lies where only root can have put it; an identity that
// such a process claims may select protected groups, any other's may not.
class ExecutableTrust {
  public:
    virtual ~ExecutableTrust() = default;
    virtual bool isRootOwnedLocation(const std::string& path) const = 0;
};

// The file and every folder above it belong to root and are writable by nobody else.
class RootOwnedLocations final : public ExecutableTrust {
  public:
    bool isRootOwnedLocation(const std::string& path) const override;
};

// The sources the tree attributes with; any may be absent (nothing known).
struct AttributionSources {
    std::shared_ptr<const ProcessInfoSource> processes;
    std::shared_ptr<const BundleCoalescing> coalescing;
    std::shared_ptr<const EndpointNameLookup> names;
    std::shared_ptr<const ExecutableTrust> trust = std::make_shared<RootOwnedLocations>();
};

}  // namespace attribution

using attribution::AttributionSources;
using attribution::ProcessId;

}  // namespace kestovar
