/*
 * Sums sample counters per key in a hash table with linear probing. Entries keep their insertion
 * order, while slots_ holds each entry's position plus one, with 0 marking a free slot. Counter
 * additions throw on overflow instead of wrapping.
 */
#include "app/history/RollupSums.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace kestovar {
namespace {

// Must be a power of two, because probes use size - 1 as a bit mask; doubling preserves this. With
// 64 slots, a call that finds 32 entries stored grows the table, since 33 * 2 exceeds 64.
constexpr size_t firstRollupSlots = 64;

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw SQLite::Exception("integer overflow", SQLITE_ERROR);
    return sum;
}

// A missing id mixes in its own constant, so it does not hash like id 0.
size_t rollupKeyMix(size_t seed, const std::optional<std::int64_t>& id) {
    const auto value = id ? static_cast<std::uint64_t>(*id) * 0x9E3779B97F4A7C15ull : 0x5851F42D4C957F2Dull;
    return (seed ^ static_cast<size_t>(value)) * 0x100000001B3ull + (seed >> 29);
}

}  // namespace

size_t RollupKeyHash::operator()(const RollupKey& key) const {
    const size_t h =
        rollupKeyMix(rollupKeyMix(rollupKeyMix(0xCBF29CE484222325ull, key.appId), key.domainId), key.sessionId);
    // The table takes the low bits: fold the high ones in.
    return h ^ (h >> 32) ^ (h >> 17);
}

std::int64_t rollupTotal(const SampleCounters& counters) {
    std::int64_t total = 0;
    for (auto counter : counters) total = checkedSum(total, counter);
    return total;
}

// If one counter overflows, those before it have already been added.
void addCounters(SampleCounters& into, const SampleCounters& more) {
    for (size_t i = 0; i < into.size(); ++i) into[i] = checkedSum(into[i], more[i]);
}

std::pair<RollupSums::Entry&, bool> RollupSums::findOrAdd(const RollupKey& key) {
    // At most half full, so that a probe ends soon at a free slot.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t slot = RollupKeyHash{}(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t at = slots_[slot];
        if (at == 0) {
            entries_.push_back({key, RollupTotal{}});
            slots_[slot] = static_cast<std::uint32_t>(entries_.size());
            return {entries_.back(), true};
        }
        if (entries_[at - 1].first == key) return {entries_[at - 1], false};
    }
}

void RollupSums::grow() {
    // Clears every slot, then reinserts by hash; entries themselves stay where they are.
    slots_.assign(slots_.empty() ? firstRollupSlots : slots_.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
        size_t slot = RollupKeyHash{}(entries_[i].first) & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

}  // namespace kestovar
