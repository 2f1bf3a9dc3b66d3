// What the extension spends per flow on the frames it sends the application: a
// new flow, its statistics delta and its close, each envelope encoded into an
// EncodedFrame and queued in a batch as the model queues them. Batches of 256
// flows are dropped on the encoding thread ("here") or by another thread that
// took them ("elsewhere"). Reports the heap allocations per flow ("allocs").
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/messaging/coder/AllocationCounter.h"
#include "extension/model/EncodedFrame.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

constexpr std::size_t kFlowsPerBatch = 256;

std::shared_ptr<Flow> benchFlow() {
    auto flow = std::make_shared<Flow>(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), nullptr);
    flow->setProto(FlowProto::TCP);
    flow->setVerdict(FlowVerdict::allow);
    flow->setLocalEndpoint(Endpoint(*IPAddress::fromString("fe80::2"), std::nullopt, 51000));
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), std::string("www.example.org"), 443));
    flow->setRemoteURL(URL::fromString("https://www.example.org/assets/application-4f2a.js?v=12"));
    return flow;
}

// Takes full batches and drops them on its own thread.
class BatchDropper {
  public:
    BatchDropper() : thread_([this] { run(); }) {}
    ~BatchDropper() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Swaps `batch` for the empty one the thread gave back, once it has dropped the previous batch.
    void hand(std::vector<EncodedFrame>& batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return taken_.empty(); });
        taken_.swap(batch);
        changed_.notify_all();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || !taken_.empty(); });
            if (stop_) return;
            taken_.clear();
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EncodedFrame> taken_;
    bool stop_ = false;
    std::thread thread_;
};

void flowFrames(benchmark::State& state, bool droppedElsewhere) {
    const auto flow = benchFlow();
    const auto delta = std::make_shared<StatisticsDelta>(StatisticsStruct{1200, 64000, 0, 0, 700'000'123.25});
    const SerializedUpdate opened(Op::new_, XPCPayload::flow(501, flow));
    const SerializedUpdate counted(Op::update, XPCPayload::flowStatisticsDelta(flow->identifier(), delta));
    const SerializedUpdate closed(Op::update, XPCPayload::flow(501, flow));
    BatchDropper dropper;
    std::vector<EncodedFrame> batch;
    batch.reserve(3 * kFlowsPerBatch);
    const auto once = [&] {
        batch.push_back(EncodedFrame::of(opened));
        batch.push_back(EncodedFrame::of(counted));
        batch.push_back(EncodedFrame::of(closed));
        if (batch.size() < 3 * kFlowsPerBatch) return;
        if (droppedElsewhere) {
            dropper.hand(batch);
            batch.reserve(3 * kFlowsPerBatch);
        } else {
            batch.clear();
        }
    };
    // Warm up: the encoder, the batches and the recycled blocks.
    for (std::size_t i = 0; i < 4 * kFlowsPerBatch; ++i) once();
    const std::uint64_t before = bench::allocationCount();
    std::uint64_t flows = 0;
    for (auto _ : state) {
        once();
        ++flows;
    }
    state.counters["allocs"] = flows ? static_cast<double>(bench::allocationCount() - before) / flows : 0;
}

void BM_FlowFramesDroppedHere(benchmark::State& state) {
    flowFrames(state, false);
}
BENCHMARK(BM_FlowFramesDroppedHere);

void BM_FlowFramesDroppedElsewhere(benchmark::State& state) {
    flowFrames(state, true);
}
BENCHMARK(BM_FlowFramesDroppedElsewhere);

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
