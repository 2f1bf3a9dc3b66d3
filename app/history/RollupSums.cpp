#include "app/history/RollupSums.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace kestovar {
namespace {

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw SQLite::Exception("integer overflow", SQLITE_ERROR);
    return sum;
}

size_t rollupKeyMix(size_t seed, const std::optional<std::int64_t>& id) {
    const auto value = id ? static_cast<std::uint64_t>(*id) * 0x9E3779B97F4A7C15ull : 0x5851F42D4C957F2Dull;
    return (seed ^ static_cast<size_t>(value)) * 0x100000001B3ull + (seed >> 29);
}

}  // namespace

size_t RollupKeyHash::operator()(const RollupKey& key) const {
    return rollupKeyMix(rollupKeyMix(rollupKeyMix(0xCBF29CE484222325ull, key.appId), key.domainId), key.sessionId);
}

std::int64_t rollupTotal(const SampleCounters& counters) {
    std::int64_t total = 0;
    for (auto counter : counters) total = checkedSum(total, counter);
    return total;
}

void addCounters(SampleCounters& into, const SampleCounters& more) {
    for (size_t i = 0; i < into.size(); ++i) into[i] = checkedSum(into[i], more[i]);
}

}  // namespace kestovar
