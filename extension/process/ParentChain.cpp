/*
 * Builds a process's bundle chain by starting with the bundles of its own path and appending those
 * of at most one related process. The sources are tried in a fixed order: launching ancestor,
 * responsible process, then the XPC recovery. The last two recurse, so the related process brings
 * its own relations along, while an ancestor adds just its own bundles.
 */
#include "extension/process/ParentChain.h"

namespace kestovar {
namespace {

// A never-blocked or hidden system group is the process's own match or
// nothing: it is not inherited from an ancestor or a responsible process,
// or every program started from a system daemon would hide in its group.
CoalescedChain withoutProtectedGroups(CoalescedChain chain) {
    std::erase_if(chain, [](const CoalescedBundle& b) { return b.override && isProtectedGroup(*b.override); });
    return chain;
}

}  // namespace

ParentChainBuilder::ParentChainBuilder(const OverrideRepository& repository, const Pid& pid, XPCParentRecovery& recovery)
    : repository_(repository), pid_(pid), recovery_(recovery) {}

ParentChainResult ParentChainBuilder::parentChain(pid_t pid, const std::string& path,
                                                  const std::optional<std::string>& signingIdentifier) {
    return chain(pid, path, signingIdentifier, 0);
}

ParentChainResult ParentChainBuilder::chain(pid_t pid, const std::string& path,
                                            const std::optional<std::string>& signingIdentifier, int depth) {
    // Depth counts from 0, so processes at depths 0 to 7 may be extended and one at depth 8
    // contributes only its own bundles.
    ParentChainResult result{repository_.coalescedBundle(path, signingIdentifier), false};
    if (pid <= 0 || depth >= maximumDepth) return result;
    // front() needs a chain with at least one bundle from the repository.
    const auto& first = result.chain.front();
    if (first.override && first.override->preventPPIDSearch()) return result;

    // The joined process is looked up by path alone, since the signing identifier belongs to the
    // service. A pending answer deeper down marks the whole result.
    auto join = [&](pid_t other, const std::string& otherPath) {
        auto joined = chain(other, otherPath, std::nullopt, depth + 1);
        appendRemovingOverlap(result.chain, withoutProtectedGroups(std::move(joined.chain)));
        result.xpcParentPending = result.xpcParentPending || joined.xpcParentPending;
    };

    pid_t ancestor = pid_.topAncestor(pid);
    if (ancestor != pid) {
        // A different ancestor ends the search even when its path cannot be read.
        if (auto ancestorPath = pid_.path(ancestor))
            appendRemovingOverlap(result.chain, withoutProtectedGroups(repository_.coalescedBundle(*ancestorPath)));
        return result;
    }
    if (auto responsible = pid_.responsibleProcess(pid); responsible && responsible->pid != pid) {
        auto responsiblePath = responsible->path ? responsible->path : pid_.path(responsible->pid);
        // Without a path for the responsible process, the search goes on to the XPC recovery
        // instead of ending here.
        if (responsiblePath) {
            join(responsible->pid, *responsiblePath);
            return result;
        }
    }
    auto identity = pid_.identity(pid);
    if (!identity) return result;
    auto answer = recovery_.xpcParentPid(*identity, signingIdentifier);
    if (answer.kind == XPCParentAnswer::Kind::retryLater) {
        result.xpcParentPending = true;
    } else if (answer.kind == XPCParentAnswer::Kind::parent && answer.pid != pid) {
        if (auto parentPath = pid_.path(answer.pid)) {
            log_.info("Using backup XPC responsibility check, results may not work or be as precise");
            join(answer.pid, *parentPath);
        }
    }
    return result;
}

}  // namespace kestovar
