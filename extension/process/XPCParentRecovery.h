#pragma once
// Guesses the application a service process works for when the system names
// the service itself as responsible: by name, by executable path, or by the
// default application of the coalescing table's "XPC" entry.
//
// Nothing here waits: each call is one attempt against the current copy of
// the running applications. An attempt that misses asks the observer for a
// fresh copy and answers retryLater; the caller asks again later (after
// retryDelaySeconds, or with the process's next flow) instead of spinning.
// After the ninth miss the default application, or nothing, is the answer.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "extension/model/AttributionSources.h"
#include "platform/log/Log.h"
#include "platform/process/ProcessIdentity.h"
#include "shared/apps/RunningApplicationsObserver.h"
#include "shared/model/XPCEntry.h"

namespace kestovar {

// Parent, none, or retry later.
using XPCParentAnswer = attribution::ServiceParent;

class XPCParentRecovery {
  public:
    static constexpr int maximumAttempts = 9;
    static constexpr double retryDelaySeconds = 0.1;
    // Services with attempts outstanding; the oldest is forgotten beyond this.
    static constexpr std::size_t maximumPending = 1024;

    XPCParentRecovery(std::map<std::string, XPCEntry> table, std::shared_ptr<RunningApplicationsObserver> observer);

    // One attempt for the service process (pid with its start time) and the
    // signing identifier its flow gave.
    XPCParentAnswer xpcParentPid(const ProcessKey& service, const std::optional<std::string>& signingIdentifier);
    // Drops what is kept about a service (it ended).
    void forget(const ProcessKey& service);
    std::size_t pending() const { return attempts_.size(); }

  private:
    struct Attempts {
        int lookups = 0;
        int heuristics = 0;
        std::uint64_t order = 0;
    };
    struct KeyOrder {
        bool operator()(const ProcessKey& a, const ProcessKey& b) const {
            return a.pid != b.pid ? a.pid < b.pid : a.startTicks < b.startTicks;
        }
    };

    Attempts& attemptsOf(const ProcessKey& service);
    RunningApplicationsObserver::List candidates(pid_t service, const std::string& identifier) const;

    std::map<std::string, XPCEntry> table_;
    std::shared_ptr<RunningApplicationsObserver> observer_;
    std::map<ProcessKey, Attempts, KeyOrder> attempts_;
    std::uint64_t counter_ = 0;
    Logger log_{"OverrideRepository"};
    Logger observerLog_{"RunningApplicationsObserver"};
};

// A running application other than the service (by pid) and its identifier.
bool isCandidateParentApp(const RunningApplication& application, pid_t pid, const std::string& identifier);
// The first application of `list` with that identifier and a pid below `pid`.
std::optional<RunningApplication> defaultParent(const RunningApplicationsObserver::List& list,
                                                const std::string& identifier, pid_t below);

}  // namespace kestovar
