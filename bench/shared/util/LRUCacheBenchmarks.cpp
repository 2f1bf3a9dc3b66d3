// The cache's operations take the same time whatever its capacity: compare
// the timings across the capacity argument.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "shared/util/LRUCache.h"

namespace kestovar {
namespace {

void BM_LRUCacheSetWithEviction(benchmark::State& state) {
    const auto capacity = state.range(0);
    LRUCache<std::uint64_t, std::uint64_t> cache(capacity);
    std::uint64_t key = 0;
    for (; key < static_cast<std::uint64_t>(capacity); ++key) cache.setValue(key, key);
    for (auto _ : state) {
        cache.setValue(key, key);  // full: every write evicts the oldest entry
        ++key;
    }
}
BENCHMARK(BM_LRUCacheSetWithEviction)->Arg(100)->Arg(2000)->Arg(100000);

void BM_LRUCacheHit(benchmark::State& state) {
    const auto capacity = state.range(0);
    LRUCache<std::uint64_t, std::uint64_t> cache(capacity);
    for (std::uint64_t key = 0; key < static_cast<std::uint64_t>(capacity); ++key) cache.setValue(key, key);
    std::uint64_t key = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.getValue(key));  // the oldest entry each time: moved from tail to head
        key = (key + 1) % static_cast<std::uint64_t>(capacity);
    }
}
BENCHMARK(BM_LRUCacheHit)->Arg(100)->Arg(2000)->Arg(100000);

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
