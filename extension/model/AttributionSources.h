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

#include "shared/apps/CoalescedBundle.h"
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
    // pid 1 or a user's service manager: what a launch ancestor sits directly below.
    virtual bool isServiceManager(ProcessId pid) const { return pid == 1; }
    // The application id of the systemd unit a desktop launcher, Flatpak or snap
    // made for the process (a desktop id, a Flatpak id, a snap name), when it runs in one.
    virtual std::optional<std::string> unitApplication(ProcessId pid) const { return std::nullopt; }
};

// One level of a process's bundle chain: the type the coalescing table gives.
using CoalescedBundle = kestovar::CoalescedBundle;

// What the look-up of the application an XPC-style helper works for answers.
struct ServiceParent {
    enum class Kind { parent, none, retryLater };
    Kind kind = Kind::none;
    ProcessId pid = 0;  // with parent

    static ServiceParent parent(ProcessId pid) { return {Kind::parent, pid}; }
    static ServiceParent none() { return {}; }
    // Not known yet: ask again after serviceParentRetryDelaySeconds.
    static ServiceParent retryLater() { return {Kind::retryLater, 0}; }
    bool operator==(const ServiceParent&) const = default;
};

// The tree asks again for a helper whose application was not known yet, this
// often at most; the look-up itself gives up (answers) well before.
inline constexpr int serviceParentRetries = 18;
inline constexpr double serviceParentRetryDelaySeconds = 0.1;

class BundleCoalescing {
  public:
    virtual ~BundleCoalescing() = default;
    // The bundles an executable belongs to, innermost first.
    virtual std::vector<CoalescedBundle> coalescedBundles(const std::string& path,
                                                          const std::optional<std::string>& signingIdentifier) const = 0;
    // The bundle of an application named by its id (a unit made for it): keyed
    // by the id, with its desktop entry's name and icon where it has one;
    // nothing when the id may not name an application.
    virtual std::optional<CoalescedBundle> unitApplicationBundle(const std::string& applicationId) const {
        return CoalescedBundle{applicationId, applicationId, nullptr};
    }
    // The application an XPC-style helper works for, when known now.
    virtual std::optional<ProcessId> xpcParentPid(ProcessId pid,
                                                  const std::optional<std::string>& signingIdentifier) const = 0;
    // The same, telling "not known yet" apart from "none"; sources that cannot
    // tell answer what xpcParentPid gives.
    virtual ServiceParent serviceParent(ProcessId pid, const std::optional<std::string>& signingIdentifier) const {
        const auto parent = xpcParentPid(pid, signingIdentifier);
        return parent ? ServiceParent::parent(*parent) : ServiceParent::none();
    }
};

// The host name seen for an address (the DNS answer cache).
class EndpointNameLookup {
  public:
    virtual ~EndpointNameLookup() = default;
    virtual std::optional<std::string> hostName(const IPAddress& address) const = 0;
    // Every name a flow to the address meets the domain rules by, the one
    // hostName gives first; an address may have been answered for several.
    // Sources that know one name per address give that one.
    virtual std::vector<std::string> namesForRules(const IPAddress& address) const {
        auto name = hostName(address);
        return name ? std::vector<std::string>{std::move(*name)} : std::vector<std::string>{};
    }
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
