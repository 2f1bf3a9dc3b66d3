#pragma once
// The chain of bundles a new process belongs to, innermost first: its own
// coalesced bundles, joined with those of its launching ancestor, or of the
// process responsible for it, or of the application an XPC-like service
// works for. A hidden or never-blocked system group comes only from the
// process's own program, never from the processes it is joined to. Never waits: when that application is not known yet the chain
// is answered without it and marked, so the caller can ask again later.
#include <sys/types.h>

#include <optional>
#include <string>

#include "extension/process/XPCParentRecovery.h"
#include "platform/log/Log.h"
#include "platform/process/ProcessIdentity.h"
#include "shared/apps/OverrideRepository.h"

namespace kestovar {

struct ParentChainResult {
    CoalescedChain chain;
    // The service's application was not found yet: asking again after
    // XPCParentRecovery::retryDelaySeconds may give a longer chain.
    bool xpcParentPending = false;
};

class ParentChainBuilder {
  public:
    // Responsible processes are followed no deeper than this.
    static constexpr int maximumDepth = 8;

    ParentChainBuilder(const OverrideRepository& repository, const Pid& pid, XPCParentRecovery& recovery);

    ParentChainResult parentChain(pid_t pid, const std::string& path,
                                  const std::optional<std::string>& signingIdentifier);

  private:
    ParentChainResult chain(pid_t pid, const std::string& path, const std::optional<std::string>& signingIdentifier,
                            int depth);

    const OverrideRepository& repository_;
    const Pid& pid_;
    XPCParentRecovery& recovery_;
    Logger log_{"AppTreeModelMaster"};
};

}  // namespace kestovar
