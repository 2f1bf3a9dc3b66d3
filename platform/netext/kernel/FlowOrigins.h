#pragma once
// Who made the kernel source's live flows, and where: the maker's executable,
// its cgroup and its network namespace, held once for all the flows that share
// them (a live flow keeps a 32-bit index instead of 32 bytes).
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "platform/netext/kernel/bpf/FlowEvents.h"

namespace kestovar {

struct FlowOrigin {
    kv_exe_key executable{};
    std::uint64_t cgroup = 0;
    std::uint64_t netns = 0;
};

class FlowOrigins {
public:
    // The origin's index, held once more.
    std::uint32_t hold(const FlowOrigin& origin);
    // Held once less; forgotten when no flow holds it.
    void release(std::uint32_t index);
    const FlowOrigin& operator[](std::uint32_t index) const { return held_[index].origin; }
    // Origins held now.
    std::size_t size() const { return indices_.size(); }

private:
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;
    static Key keyOf(const FlowOrigin& origin) {
        return {origin.executable.dev, origin.executable.ino, origin.cgroup, origin.netns};
    }
    struct Held {
        FlowOrigin origin;
        std::uint32_t users = 0;
    };
    std::vector<Held> held_;
    std::vector<std::uint32_t> free_;
    std::map<Key, std::uint32_t> indices_;
};

}  // namespace kestovar
