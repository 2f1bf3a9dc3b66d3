#include "platform/netext/kernel/LiveFlowTable.h"

#include <algorithm>

namespace kestovar {
namespace {

constexpr std::size_t kLiveFlowTableMinSlots = 16;
// One per live flow: kept within nine words.
static_assert(sizeof(LiveFlow) <= 72);

// Cookies count up: mixed, so that neighbours spread over the slots.
std::uint64_t liveFlowMix(std::uint64_t cookie) {
    cookie ^= cookie >> 33;
    cookie *= 0xff51afd7ed558ccdULL;
    cookie ^= cookie >> 33;
    return cookie;
}

}  // namespace

std::size_t LiveFlowTable::slotOf(std::uint64_t cookie) const { return liveFlowMix(cookie) & (slots_.size() - 1); }

std::size_t LiveFlowTable::probe(const FlowKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = slotOf(key.first);
    while (slots_[at] != kEmpty) {
        const LiveFlow& entry = entries_[slots_[at]];
        if (entry.cookie == key.first && entry.destination == key.second) return at;
        at = (at + 1) & mask;
    }
    return at;
}

LiveFlow* LiveFlowTable::find(const FlowKey& key) {
    if (slots_.empty()) return nullptr;
    const std::size_t at = probe(key);
    return slots_[at] == kEmpty ? nullptr : &entries_[slots_[at]];
}

LiveFlow* LiveFlowTable::insert(LiveFlow flow) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t at = probe(flow.key());
    if (slots_[at] != kEmpty) return &entries_[slots_[at]];
    slots_[at] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(std::move(flow));
    return &entries_.back();
}

std::optional<LiveFlow> LiveFlowTable::take(const FlowKey& key) {
    if (slots_.empty()) return std::nullopt;
    std::size_t hole = probe(key);
    if (slots_[hole] == kEmpty) return std::nullopt;
    const std::uint32_t index = slots_[hole];
    std::optional<LiveFlow> taken(std::move(entries_[index]));
    // Linear probing without tombstones: later entries of the sequence move up into the hole.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (hole + 1) & mask; slots_[next] != kEmpty; next = (next + 1) & mask) {
        const std::size_t home = slotOf(entries_[slots_[next]].cookie);
        // It stays when its home lies cyclically in (hole, next].
        const bool stays = hole < next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        slots_[hole] = slots_[next];
        hole = next;
    }
    slots_[hole] = kEmpty;
    // The last entry fills the gap in the array.
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (index != last) {
        const std::size_t lastSlot = probe(entries_[last].key());
        slots_[lastSlot] = index;
        entries_[index] = std::move(entries_[last]);
    }
    entries_.pop_back();
    shrinkIfSparse();
    return taken;
}

std::vector<FlowKey> LiveFlowTable::keysOf(std::uint64_t cookie) const {
    std::vector<FlowKey> keys;
    if (slots_.empty()) return keys;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = slotOf(cookie); slots_[at] != kEmpty; at = (at + 1) & mask)
        if (entries_[slots_[at]].cookie == cookie) keys.push_back(entries_[slots_[at]].key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

void LiveFlowTable::grow() { rebuild(std::max(kLiveFlowTableMinSlots, slots_.size() * 2)); }

// After a burst has ended, its memory goes: the index shrinks, and so does the array.
void LiveFlowTable::shrinkIfSparse() {
    if (slots_.size() > kLiveFlowTableMinSlots && entries_.size() * 8 < slots_.size()) rebuild(slots_.size() / 2);
    if (entries_.capacity() > 64 && entries_.size() * 4 < entries_.capacity()) entries_.shrink_to_fit();
}

void LiveFlowTable::rebuild(std::size_t slots) {
    std::vector<std::uint32_t>(slots, kEmpty).swap(slots_);  // assign() would keep a larger array
    const std::size_t mask = slots - 1;
    for (std::uint32_t index = 0; index < entries_.size(); ++index) {
        std::size_t at = slotOf(entries_[index].cookie);
        while (slots_[at] != kEmpty) at = (at + 1) & mask;
        slots_[at] = index;
    }
}

}  // namespace kestovar
