#pragma once
// The kernel does not always run a socket's release hook (seen under load, while
// other programs come and go on other cgroups): such a socket sends no close, and
// its flows would stay live for good. The sweep finds them: sockets of live flows
// that no process holds open any more. A socket is let go only when two sweeps in
// a row missed it: one made, or passed from one process to another, while a sweep
// read the processes' files is found by the next.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace kestovar {

class KernelPrograms;

// The cookies of the sockets the iterator found held, read from one run of it;
// none when it cannot run (left out on this kernel) or its reading failed.
std::optional<std::unordered_set<std::uint64_t>> heldSockets(const KernelPrograms& programs);

class SocketSweep {
public:
    // Of `sockets` (those of the live flows), the ones missing from `held` in this sweep and the one before.
    std::vector<std::uint64_t> gone(const std::vector<std::uint64_t>& sockets,
                                    const std::unordered_set<std::uint64_t>& held);
    // Nothing is missed any more (no flow to sweep).
    void clear() { missed_.clear(); }

private:
    std::unordered_set<std::uint64_t> missed_;
};

}  // namespace kestovar
