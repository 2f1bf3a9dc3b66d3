// Encode + decode of one model-sync envelope, the way the two programs move
// them: the object tree with its frame (what the transport sends today) against
// the frame coder that writes and reads the frame form directly. Each run also
// reports the heap allocations per envelope ("allocs").
#include <benchmark/benchmark.h>

#include <optional>

#include "bench/messaging/coder/AllocationCounter.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameDecoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireFormat.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar {
namespace {

using Op = SerializedUpdate::UpdateType;

// Held, as a receiver holds its factory.
const ModelFactory& factory() {
    static const auto held = ModelFactoryFor<SharedModelTypes>::shared();
    return *held;
}

SerializedUpdate flowUpdate() {
    auto flow = std::make_shared<Flow>(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), nullptr);
    flow->setStatus(FlowStatus::open);
    flow->setProto(FlowProto::TCP);
    flow->setVerdict(FlowVerdict::allow);
    flow->setLocalEndpoint(Endpoint(*IPAddress::fromString("fe80::2"), std::nullopt, 51000));
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), std::string("www.example.org"), 443));
    return SerializedUpdate(Op::update, XPCPayload::flow(501, flow));
}

SerializedUpdate statisticsUpdate() {
    auto delta = std::make_shared<StatisticsDelta>(StatisticsStruct{1200, 64000, 0, 0, 700'000'123.25});
    return SerializedUpdate(Op::update, XPCPayload::flowStatisticsDelta(UUID::random(), delta));
}

// Runs `once` per iteration and reports its heap allocations per iteration.
template <class Once>
void measure(benchmark::State& state, Once&& once) {
    once();  // warm up reusable buffers
    const std::uint64_t before = bench::allocationCount();
    std::uint64_t runs = 0;
    for (auto _ : state) {
        once();
        ++runs;
    }
    state.counters["allocs"] = runs ? static_cast<double>(bench::allocationCount() - before) / runs : 0;
}

void treeRoundTrip(benchmark::State& state, const SerializedUpdate& update) {
    measure(state, [&] {
        const XPCFrame frame = encodeXPCFrame(XPCEncoder::encode(update));
        const XPCObject received = decodeXPCFrame(frame.bytes);
        std::optional<SerializedUpdate> back;
        XPCDecoder::decodeWith(received, [&](Decoder& d) { back.emplace(d, factory()); });
        benchmark::DoNotOptimize(back);
    });
}

void BM_TreeFlowUpdate(benchmark::State& state) {
    treeRoundTrip(state, flowUpdate());
}
BENCHMARK(BM_TreeFlowUpdate);

void BM_TreeStatisticsUpdate(benchmark::State& state) {
    treeRoundTrip(state, statisticsUpdate());
}
BENCHMARK(BM_TreeStatisticsUpdate);

// Appends the update's frame as a sender does (envelopes in one pass), or container by container
// (the frame encoder's way for values that are not write-only, and for envelopes before).
void appendFrame(XPCFrameEncoder& encoder, std::vector<std::uint8_t>& frame, const SerializedUpdate& update,
                 bool onePass) {
    if (onePass) {
        encoder.append(frame, update);
    } else {
        encoder.appendWith(frame, [&](Encoder& e) { update.encode(e); }, {}, typeid(SerializedUpdate), false);
    }
}

// The frame coder: the same bytes, with the encoder, decoder and frame buffer kept between envelopes;
// each decoded flow takes the memory of the one dropped before.
void frameRoundTrip(benchmark::State& state, const SerializedUpdate& update, bool onePass = true) {
    XPCFrameEncoder encoder;
    XPCFrameDecoder decoder;
    std::vector<std::uint8_t> frame;
    std::optional<SerializedUpdate> back;
    measure(state, [&] {
        frame.clear();
        appendFrame(encoder, frame, update, onePass);
        decoder.decodeWith(frame, [&](Decoder& d) { back.emplace(d, factory()); });
        benchmark::DoNotOptimize(back);
    });
}

void BM_FrameFlowUpdate(benchmark::State& state) {
    frameRoundTrip(state, flowUpdate());
}
BENCHMARK(BM_FrameFlowUpdate);

void BM_FrameFlowUpdateByContainers(benchmark::State& state) {
    frameRoundTrip(state, flowUpdate(), false);
}
BENCHMARK(BM_FrameFlowUpdateByContainers);

void BM_FrameStatisticsUpdate(benchmark::State& state) {
    frameRoundTrip(state, statisticsUpdate());
}
BENCHMARK(BM_FrameStatisticsUpdate);

// A flow the application shows by its URL's host, with the statistics delta that goes with it (a
// close sends both): the two envelopes encoded into one frame buffer and decoded again.
SerializedUpdate flowUpdateWithURL() {
    auto flow = std::make_shared<Flow>(*UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), nullptr);
    flow->setStatus(FlowStatus::closed);
    flow->setProto(FlowProto::TCP);
    flow->setVerdict(FlowVerdict::allow);
    flow->setLocalEndpoint(Endpoint(*IPAddress::fromString("fe80::2"), std::nullopt, 51000));
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), std::string("www.example.org"), 443));
    flow->setRemoteURL(URL::fromString("https://www.example.org/assets/application-4f2a.js?v=12"));
    return SerializedUpdate(Op::update, XPCPayload::flow(501, flow));
}

void BM_FrameFlowUpdateWithURLAndStatistics(benchmark::State& state) {
    const SerializedUpdate update = flowUpdateWithURL();
    const SerializedUpdate statistics = statisticsUpdate();
    XPCFrameEncoder encoder;
    XPCFrameDecoder decoder;
    std::vector<std::uint8_t> frames[2];
    std::optional<SerializedUpdate> back[2];
    measure(state, [&] {
        frames[0].clear();
        frames[1].clear();
        encoder.append(frames[0], update);
        encoder.append(frames[1], statistics);
        for (int i = 0; i < 2; ++i) decoder.decodeWith(frames[i], [&](Decoder& d) { back[i].emplace(d, factory()); });
        benchmark::DoNotOptimize(back);
    });
    const auto* flow = back[0] ? back[0]->payload().get<XPCPayload::FlowPayload>() : nullptr;
    if (!flow || !flow->flow->remoteURL() || !back[1])
        state.SkipWithError("the flow update or its statistics did not come back");
}
BENCHMARK(BM_FrameFlowUpdateWithURLAndStatistics);

// The two halves apart, for the flow update.
void encodeFlowUpdate(benchmark::State& state, bool onePass) {
    const SerializedUpdate update = flowUpdate();
    XPCFrameEncoder encoder;
    std::vector<std::uint8_t> frame;
    measure(state, [&] {
        frame.clear();
        appendFrame(encoder, frame, update, onePass);
        benchmark::DoNotOptimize(frame.data());
    });
}

void BM_FrameFlowUpdateEncodeOnly(benchmark::State& state) {
    encodeFlowUpdate(state, true);
}
BENCHMARK(BM_FrameFlowUpdateEncodeOnly);

void BM_FrameFlowUpdateEncodeOnlyByContainers(benchmark::State& state) {
    encodeFlowUpdate(state, false);
}
BENCHMARK(BM_FrameFlowUpdateEncodeOnlyByContainers);

// Decodes the flow update's frame into `back` with `emplace(back, decoder)` per iteration.
template <class Decoded, class Emplace>
void decodeFlowUpdate(benchmark::State& state, std::optional<Decoded>& back, Emplace&& emplace) {
    std::vector<std::uint8_t> frame;
    XPCFrameEncoder().append(frame, flowUpdate());
    XPCFrameDecoder decoder;
    measure(state, [&] {
        decoder.decodeWith(frame, [&](Decoder& d) { emplace(back, d); });
        benchmark::DoNotOptimize(back);
    });
}

void BM_FrameFlowUpdateDecodeOnly(benchmark::State& state) {
    std::optional<SerializedUpdate> back;
    decodeFlowUpdate(state, back, [](auto& out, Decoder& d) { out.emplace(d, factory()); });
}
BENCHMARK(BM_FrameFlowUpdateDecodeOnly);

// The flow update's entries read into values that keep nothing on the heap, with the same reads
// as the model records: its allocations are the coder's own (the model records' Flow and
// statistics objects, which the receiver keeps, are not made here).
struct PlainEndpoint {
    CodingData host;
    std::uint16_t port = 0;
    std::optional<std::string> hostName;
    explicit PlainEndpoint(Decoder& d) {
        auto c = d.container();
        host = c.decode<CodingData>("host");
        port = c.decode<std::uint16_t>("port");
        hostName = c.decodeIfPresent<std::string>("hostName");
    }
};

struct PlainFlow {
    UUID identifier;
    std::optional<PlainEndpoint> localEndpoint, remoteEndpoint;
    std::int64_t status = 0, proto = 0, verdict = 0;
    std::optional<std::string> remoteDomain;
    explicit PlainFlow(Decoder& d) {
        auto c = d.container();
        identifier = c.decode<UUID>("identifier");
        localEndpoint = c.decodeIfPresent<PlainEndpoint>("localEndpoint");
        remoteEndpoint = c.decodeIfPresent<PlainEndpoint>("remoteEndpoint");
        status = c.decode<std::int64_t>("status");
        proto = c.decode<std::int64_t>("proto");
        remoteDomain = c.decodeIfPresent<std::string>("remoteDomain");
        verdict = c.decode<std::int64_t>("verdict");
    }
};

struct PlainFlowUpdate {
    std::int64_t operation = 0, type = 0;
    std::int32_t parentPid = 0;
    std::optional<PlainFlow> flow;
    explicit PlainFlowUpdate(Decoder& d) {
        auto c = d.container();
        operation = c.decode<std::int64_t>("operation");
        c.decodeWith("payload", [this](Decoder& p) {
            auto payload = p.container();
            type = payload.nestedContainer("type").decode<std::int64_t>("objectType");
            payload.decodeWith("payload", [this](Decoder& f) { flow.emplace(f); });
            parentPid = payload.decode<std::int32_t>("parentPid");
        });
    }
};

void BM_FrameFlowUpdateDecodeCoderOnly(benchmark::State& state) {
    std::optional<PlainFlowUpdate> back;
    decodeFlowUpdate(state, back, [](auto& out, Decoder& d) { out.emplace(d); });
    if (!back || !back->flow || !back->flow->remoteEndpoint || back->flow->remoteEndpoint->port != 443 ||
        back->parentPid != 501)
        state.SkipWithError("the plain reading does not match the flow update");
}
BENCHMARK(BM_FrameFlowUpdateDecodeCoderOnly);



// The round trip of BM_FrameFlowUpdateWithURLAndStatistics in its parts: the two envelopes encoded, their frames checked and indexed, and
// the envelopes read back from the frames (index included).
void BM_FrameFlowUpdateWithURLAndStatisticsEncodeOnly(benchmark::State& state) {
    const SerializedUpdate update = flowUpdateWithURL();
    const SerializedUpdate statistics = statisticsUpdate();
    XPCFrameEncoder encoder;
    std::vector<std::uint8_t> frames[2];
    measure(state, [&] {
        frames[0].clear();
        frames[1].clear();
        encoder.append(frames[0], update);
        encoder.append(frames[1], statistics);
        benchmark::DoNotOptimize(frames[1].data());
    });
    state.counters["bytes"] = static_cast<double>(frames[0].size() + frames[1].size());
}
BENCHMARK(BM_FrameFlowUpdateWithURLAndStatisticsEncodeOnly);

void BM_FrameFlowUpdateWithURLAndStatisticsIndexOnly(benchmark::State& state) {
    std::vector<std::uint8_t> frames[2];
    XPCFrameEncoder().append(frames[0], flowUpdateWithURL());
    XPCFrameEncoder().append(frames[1], statisticsUpdate());
    XPCFrameIndex index;
    std::size_t objects = 0;
    measure(state, [&] {
        objects = 0;
        for (const auto& frame : frames) {
            index.build(frame);
            objects += index.nodes().size();
        }
        benchmark::DoNotOptimize(objects);
    });
    state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_FrameFlowUpdateWithURLAndStatisticsIndexOnly);

void BM_FrameFlowUpdateWithURLAndStatisticsDecodeOnly(benchmark::State& state) {
    std::vector<std::uint8_t> frames[2];
    XPCFrameEncoder().append(frames[0], flowUpdateWithURL());
    XPCFrameEncoder().append(frames[1], statisticsUpdate());
    XPCFrameDecoder decoder;
    std::optional<SerializedUpdate> back[2];
    measure(state, [&] {
        for (int i = 0; i < 2; ++i) decoder.decodeWith(frames[i], [&](Decoder& d) { back[i].emplace(d, factory()); });
        benchmark::DoNotOptimize(back);
    });
}
BENCHMARK(BM_FrameFlowUpdateWithURLAndStatisticsDecodeOnly);

}  // namespace
}  // namespace kestovar

BENCHMARK_MAIN();
