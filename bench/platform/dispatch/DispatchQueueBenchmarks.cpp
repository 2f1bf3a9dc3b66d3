// Throughput of posting to serial queues and draining them, the cost of a sync
// round trip, and what idle queues cost in threads and memory.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {
namespace {

// A "Name: value" line of /proc/self/status (kB for memory).
long procStatus(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// Items posted to one queue from one thread, then waited for.
void BM_AsyncDrainOneQueue(benchmark::State& state) {
    const auto items = state.range(0);
    auto queue = DispatchQueue::make("bench.one");
    std::atomic<long> ran{0};
    for (auto _ : state) {
        for (long i = 0; i < items; ++i) queue->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        queue->flush();
    }
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_AsyncDrainOneQueue)->Arg(10000)->UseRealTime();

// The same number of items spread over many queues that run side by side.
void BM_AsyncDrainManyQueues(benchmark::State& state) {
    const auto queueCount = state.range(0);
    constexpr long itemsPerQueue = 100;
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    for (long q = 0; q < queueCount; ++q) queues.push_back(DispatchQueue::make("bench.many." + std::to_string(q)));
    std::atomic<long> ran{0};
    for (auto _ : state) {
        for (long i = 0; i < itemsPerQueue; ++i) {
            for (auto& queue : queues) queue->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        }
        for (auto& queue : queues) queue->flush();
    }
    state.SetItemsProcessed(state.iterations() * itemsPerQueue * queueCount);
}
BENCHMARK(BM_AsyncDrainManyQueues)->Arg(16)->Arg(256)->UseRealTime();

// sync() of an empty block on an idle queue.
void BM_SyncRoundTrip(benchmark::State& state) {
    auto queue = DispatchQueue::make("bench.sync");
    int value = 0;
    for (auto _ : state) queue->sync([&value] { ++value; });
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_SyncRoundTrip)->UseRealTime();

// sync() onto a queue that another thread keeps busy with async work.
void BM_SyncRoundTripBusyQueue(benchmark::State& state) {
    auto queue = DispatchQueue::make("bench.sync.busy");
    int value = 0;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) queue->async([&value] { ++value; });
        queue->sync([&value] { ++value; });
    }
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_SyncRoundTripBusyQueue)->UseRealTime();

// Ten thousand queues, each given one item and then left idle: threads and
// resident memory they add (counters), and the time to make them.
void BM_IdleQueues(benchmark::State& state) {
    const auto queueCount = state.range(0);
    for (auto _ : state) {
        const long threadsBefore = procStatus("Threads");
        const long rssBefore = procStatus("VmRSS");
        std::vector<std::shared_ptr<DispatchQueue>> queues;
        queues.reserve(queueCount);
        std::atomic<long> ran{0};
        for (long q = 0; q < queueCount; ++q) {
            queues.push_back(DispatchQueue::make("bench.idle"));
            queues.back()->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        }
        for (auto& queue : queues) queue->flush();
        state.counters["threads_added"] = static_cast<double>(procStatus("Threads") - threadsBefore);
        state.counters["rss_added_MB"] = static_cast<double>(procStatus("VmRSS") - rssBefore) / 1024.0;
        state.PauseTiming();
        queues.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IdleQueues)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
