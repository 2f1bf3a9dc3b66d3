#pragma once
// The kernel flow source's live flows, keyed by socket cookie and destination.
// One entry per live flow, so kept flat: the entries lie side by side in one
// array (no node, no allocation of its own per flow) and a small open-addressed
// index of 32-bit slots finds them. The flows of one socket share its probe
// sequence, so a socket's flows are found together.
//
// Pointers to entries hold until the next insert or erase.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/netext/FilterFlow.h"

namespace kestovar {

// A flow: its socket's cookie and its destination's number (0: the socket's first).
using FlowKey = std::pair<std::uint64_t, std::uint32_t>;

struct LiveFlow {
    std::shared_ptr<NEFilterSocketFlow> flow;
    std::uint64_t cookie = 0;
    std::uint64_t in = 0, out = 0;
    std::array<std::uint8_t, 16> remote{};  // the socket's own form
    std::uint32_t destination = 0;
    std::uint32_t origin = 0;  // who made it, where (FlowOrigins)
    std::uint16_t remotePort = 0;
    std::uint8_t family = 0;  // the socket's own
    std::uint8_t protocol = 0;
    bool report : 1 = false;
    bool paused : 1 = false;
    bool delivered : 1 = false;    // the provider has heard of it
    bool unconnected : 1 = false;  // made by a send to an address: its destination is refused, not its socket
    bool closeSought : 1 = false;  // found closed before it was handed over: the ring was read again for its close

    FlowKey key() const { return {cookie, destination}; }
};

class LiveFlowTable {
public:
    LiveFlow* find(const FlowKey& key);
    bool contains(const FlowKey& key) { return find(key) != nullptr; }
    // Adds the flow unless its key is present (then nothing changes); the entry either way.
    LiveFlow* insert(LiveFlow flow);
    // Takes the flow out; none when absent.
    std::optional<LiveFlow> take(const FlowKey& key);
    // The keys of a socket's flows, its first destination first.
    std::vector<FlowKey> keysOf(std::uint64_t cookie) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // In no particular order.
    std::vector<LiveFlow>::iterator begin() { return entries_.begin(); }
    std::vector<LiveFlow>::iterator end() { return entries_.end(); }

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    std::size_t slotOf(std::uint64_t cookie) const;
    // The slot holding the key's entry, or the empty slot that ends its probe sequence.
    std::size_t probe(const FlowKey& key) const;
    void grow();
    void shrinkIfSparse();
    void rebuild(std::size_t slots);

    std::vector<LiveFlow> entries_;
    std::vector<std::uint32_t> slots_;  // entry indices; a power of two in size, at most half full
};

}  // namespace kestovar
