// The transport between two processes, each figure beside a raw socket pair in
// the same run: round trips, model sync (flow-update envelopes sent without
// reply), the cost of coding one envelope, and what 10,000 idle or half-open
// peers cost a listener. Run without arguments; "--peer ..." is the child's role.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "bench/messaging/coder/AllocationCounter.h"
#include "bench/platform/xpcconnection/BenchmarkPeer.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/xpc/XPCWireFormat.h"
#include "platform/xpcconnection/Connection.h"
#include "platform/xpcconnection/Frame.h"
#include "platform/xpcconnection/Listener.h"
#include "platform/xpcconnection/ResourceLimits.h"
#include "platform/xpcconnection/TransportBudget.h"
#include "tests/platform/dispatch/ProcessThreads.h"

namespace kestovar::bench {
namespace {

using namespace kestovar::xpc;

constexpr int kEnvelopesPerBlock = 10000;

std::string serviceName(const char* what) {
    static int counter = 0;
    return std::string("bench.kestovar.") + what + "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

std::shared_ptr<Connection> connectTo(const std::string& name) {
    auto connection = Connection::makeForService(name);
    connection->setEventHandler([](const Event&) {});
    connection->resume();
    return connection;
}

XPCObject smallRequest(std::int64_t i) {
    XPCObject message = XPCObject::dictionary();
    message.set("i", XPCObject::int64(i));
    return message;
}

std::size_t encodedFrameSize() {
    return kFrameHeaderSize + encodeXPCFrame(flowUpdateEnvelope()).bytes.size();
}

// A forked child on the other end of a socket pair: echoes what it reads, or (sink) reads
// `ackEvery` bytes at a time and answers each block with one byte. Only system calls in the child.
struct RawChild {
    int fd = -1;
    pid_t pid = -1;
    RawChild(bool sink, std::size_t ackEvery) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            static char buffer[256 * 1024];
            std::size_t pending = 0;
            for (;;) {
                ssize_t n = ::read(fds[1], buffer, sink ? sizeof(buffer) : 64);
                if (n <= 0) _exit(0);
                if (!sink) {
                    if (::write(fds[1], buffer, static_cast<std::size_t>(n)) != n) _exit(1);
                    continue;
                }
                pending += static_cast<std::size_t>(n);
                while (pending >= ackEvery) {
                    pending -= ackEvery;
                    if (::write(fds[1], "k", 1) != 1) _exit(1);
                }
            }
        }
        ::close(fds[1]);
        fd = fds[0];
    }
    ~RawChild() {
        ::close(fd);
        ::waitpid(pid, nullptr, 0);
    }
};

bool readExactly(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Round trips

void BM_RoundTrip_RawSocketPair(benchmark::State& state) {
    RawChild child(false, 0);
    char message[32] = {1}, reply[32];
    for (auto _ : state) {
        if (::write(child.fd, message, sizeof(message)) != sizeof(message) ||
            !readExactly(child.fd, reply, sizeof(reply)))
            state.SkipWithError("raw echo failed");
    }
}
BENCHMARK(BM_RoundTrip_RawSocketPair)->UseRealTime();

void BM_RoundTrip_ConnectionSync(benchmark::State& state) {
    const std::string name = serviceName("echo");
    PeerProcess peer({"serve", name});
    if (!peer.ready()) return state.SkipWithError("no peer");
    auto connection = connectTo(name);
    std::int64_t i = 0;
    for (auto _ : state) {
        Event reply = connection->sendMessageWithReplySync(smallRequest(i++));
        if (!reply.isMessage()) state.SkipWithError("call failed");
    }
    connection->cancel();
}
BENCHMARK(BM_RoundTrip_ConnectionSync)->UseRealTime();

void BM_RoundTrip_ConnectionReplyOnQueue(benchmark::State& state) {
    const std::string name = serviceName("echo");
    PeerProcess peer({"serve", name});
    if (!peer.ready()) return state.SkipWithError("no peer");
    auto connection = connectTo(name);
    std::mutex mutex;
    std::condition_variable done;
    std::int64_t i = 0;
    for (auto _ : state) {
        bool replied = false;
        connection->sendMessageWithReply(smallRequest(i++), nullptr, [&](const Event&) {
            std::lock_guard lock(mutex);
            replied = true;
            done.notify_one();
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return replied; });
    }
    connection->cancel();
}
BENCHMARK(BM_RoundTrip_ConnectionReplyOnQueue)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Model sync: envelopes one way, in blocks of kEnvelopesPerBlock

void BM_ModelSync_RawSocketPair_OneWritePerMessage(benchmark::State& state) {
    const std::size_t frameSize = encodedFrameSize();
    RawChild child(true, frameSize * kEnvelopesPerBlock);
    std::vector<std::uint8_t> frame(frameSize, 7);
    for (auto _ : state) {
        for (int i = 0; i < kEnvelopesPerBlock; ++i)
            if (::write(child.fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
                return state.SkipWithError("raw write failed");
        char ack;
        readExactly(child.fd, &ack, 1);
    }
    state.SetItemsProcessed(state.iterations() * kEnvelopesPerBlock);
    state.counters["frame_bytes"] = static_cast<double>(frameSize);
}
BENCHMARK(BM_ModelSync_RawSocketPair_OneWritePerMessage)->UseRealTime();

void BM_ModelSync_RawSocketPair_Batched(benchmark::State& state) {
    const std::size_t frameSize = encodedFrameSize();
    RawChild child(true, frameSize * kEnvelopesPerBlock);
    std::vector<std::uint8_t> frame(frameSize, 7);
    std::vector<iovec> batch(64, iovec{frame.data(), frame.size()});
    for (auto _ : state) {
        for (int i = 0; i < kEnvelopesPerBlock; i += 64) {
            const int count = std::min(64, kEnvelopesPerBlock - i);
            std::size_t left = static_cast<std::size_t>(count) * frameSize;
            // A short write only happens at the end of a blocking writev on a signal: finish it plainly.
            ssize_t n = ::writev(child.fd, batch.data(), count);
            if (n < 0) return state.SkipWithError("raw write failed");
            left -= static_cast<std::size_t>(n);
            std::vector<std::uint8_t> rest(left, 7);
            if (left > 0 && ::write(child.fd, rest.data(), left) != static_cast<ssize_t>(left))
                return state.SkipWithError("raw write failed");
        }
        char ack;
        readExactly(child.fd, &ack, 1);
    }
    state.SetItemsProcessed(state.iterations() * kEnvelopesPerBlock);
}
BENCHMARK(BM_ModelSync_RawSocketPair_Batched)->UseRealTime();

// Sends blocks of envelopes with `sendOne`, then asks the peer how many arrived (its answer follows
// them all). `peerMode` tells the peer how to take them ("" counts trees, see runPeer). Reports the
// heap allocations per envelope of each process once a first block has warmed them up.
void modelSync(benchmark::State& state, const std::string& peerMode, const std::function<void(Connection&)>& sendOne) {
    const std::string name = serviceName("sync");
    std::vector<std::string> role{"serve", name};
    if (!peerMode.empty()) role.push_back(peerMode);
    PeerProcess peer(role);
    if (!peer.ready()) return state.SkipWithError("no peer");
    auto connection = connectTo(name);
    XPCObject count = XPCObject::dictionary();
    count.set("count", XPCObject::boolean(true));
    // The peer's allocations since it answered last, or -1 when envelopes were lost.
    auto sendBlock = [&]() -> std::int64_t {
        for (int i = 0; i < kEnvelopesPerBlock; ++i) sendOne(*connection);
        Event reply = connection->sendMessageWithReplySync(count);
        if (!reply.isMessage() || reply.message().get("received")->int64Value() != kEnvelopesPerBlock) return -1;
        return reply.message().get("allocations")->int64Value();
    };
    if (sendBlock() < 0) return state.SkipWithError("envelopes lost");
    const std::uint64_t senderBefore = allocationCount();
    std::int64_t receiverAllocations = 0;
    for (auto _ : state) {
        const std::int64_t allocations = sendBlock();
        if (allocations < 0) return state.SkipWithError("envelopes lost");
        receiverAllocations += allocations;
    }
    const double envelopes = static_cast<double>(state.iterations() * kEnvelopesPerBlock);
    state.SetItemsProcessed(state.iterations() * kEnvelopesPerBlock);
    state.counters["sender_allocs_per_update"] = static_cast<double>(allocationCount() - senderBefore) / envelopes;
    state.counters["receiver_allocs_per_update"] = static_cast<double>(receiverAllocations) / envelopes;
    connection->cancel();
}

// The transport alone: one envelope tree, framed and sent each time, decoded into a tree.
void BM_ModelSync_Connection(benchmark::State& state) {
    const XPCObject envelope = flowUpdateEnvelope();
    modelSync(state, "", [&](Connection& c) { c.sendMessage(envelope); });
}
BENCHMARK(BM_ModelSync_Connection)->UseRealTime();

// With the tree coder on both ends: each envelope encoded from the model and decoded into it.
void BM_ModelSync_ConnectionWithCoder(benchmark::State& state) {
    modelSync(state, "decode", [](Connection& c) { c.sendMessage(flowUpdateEnvelope()); });
}
BENCHMARK(BM_ModelSync_ConnectionWithCoder)->UseRealTime();

// Model sync as the programs run it: each update encoded by the frame coder straight into the
// connection's outgoing buffer, and read by the peer from the frame into the model's classes.
void BM_ModelSync_FrameCoder(benchmark::State& state) {
    const SerializedUpdate update = flowUpdate();
    modelSync(state, "frames", [&](Connection& c) {
        c.sendMessageWrittenBy([&update](std::vector<std::uint8_t>& out) {
            withThreadCoder<XPCFrameEncoder>(XPCWireLimits{},
                                             [&](XPCFrameEncoder& encoder) { encoder.append(out, update); });
        });
    });
}
BENCHMARK(BM_ModelSync_FrameCoder)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Coding one envelope, without the transport

// Runs `once` per iteration, after a first run that warms up kept buffers, and reports the heap
// allocations per run as "allocs_per_update".
template <class Once>
void countingAllocations(benchmark::State& state, Once&& once) {
    once();
    const std::uint64_t before = allocationCount();
    for (auto _ : state) once();
    state.counters["allocs_per_update"] =
        state.iterations() ? static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations())
                           : 0;
}

void BM_FlowUpdate_WireEncodeDecode(benchmark::State& state) {
    const XPCObject envelope = flowUpdateEnvelope();
    for (auto _ : state) {
        XPCFrame frame = encodeXPCFrame(envelope);
        benchmark::DoNotOptimize(decodeXPCFrame(frame.bytes));
    }
}
BENCHMARK(BM_FlowUpdate_WireEncodeDecode);

void BM_FlowUpdate_CoderEncodeDecode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decodeEnvelope(flowUpdateEnvelope()));
}
BENCHMARK(BM_FlowUpdate_CoderEncodeDecode);

// What each end of model sync does per envelope: the sender encodes the update into a buffer it
// keeps, the receiver reads it from the frame into the model's classes.
void BM_FlowUpdate_FrameEncode(benchmark::State& state) {
    const SerializedUpdate update = flowUpdate();
    XPCFrameEncoder encoder;
    std::vector<std::uint8_t> out;
    countingAllocations(state, [&] {
        out.clear();
        encoder.append(out, update);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_FlowUpdate_FrameEncode);

void BM_FlowUpdate_FrameDecodeIntoModel(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = XPCFrameEncoder::encode(flowUpdate());
    countingAllocations(state, [&] { benchmark::DoNotOptimize(decodeEnvelopeFrame(frame)); });
}
BENCHMARK(BM_FlowUpdate_FrameDecodeIntoModel);

// The two halves of that in model sync: the reading thread checks and indexes the frame, the
// connection's queue reads the envelope from the index.
void BM_FlowUpdate_FrameCheckAndIndex(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = XPCFrameEncoder::encode(flowUpdate());
    XPCFrameIndex index;
    countingAllocations(state, [&] {
        index.build(frame);
        benchmark::DoNotOptimize(index.nodes().data());
    });
    // What a received frame holds until it is read: its payload and its objects' index.
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
    state.counters["index_bytes"] = static_cast<double>(index.nodes().size_bytes());
}
BENCHMARK(BM_FlowUpdate_FrameCheckAndIndex);

void BM_FlowUpdate_IndexedFrameDecodeIntoModel(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = XPCFrameEncoder::encode(flowUpdate());
    XPCFrameIndex index;
    index.build(frame);
    const XPCIndexedFrame indexed = index.indexed();
    countingAllocations(state, [&] { benchmark::DoNotOptimize(decodeEnvelopeFrame(indexed)); });
}
BENCHMARK(BM_FlowUpdate_IndexedFrameDecodeIntoModel);

// ---------------------------------------------------------------------------------------------
// 10,000 peers that connect and then do nothing useful: the listener's resident memory and
// threads they add. Run one kind per process (--benchmark_filter=IdlePeers/<kind>/): a kind run
// after another reuses the memory the earlier one freed.

void BM_IdlePeers(benchmark::State& state, const char* kind) {
    constexpr int kPeers = 10000;
    raiseFileDescriptorLimit();
    const std::string name = serviceName("idle");
    auto queue = DispatchQueue::make("bench.idle");
    auto listener = Listener::makeNamed(name, queue);
    auto peers = std::make_shared<std::vector<std::shared_ptr<Connection>>>();
    listener->setEventHandler([queue, peers](const Event& event) {
        if (!event.isConnection()) return;
        event.connection()->setTargetQueue(queue);
        event.connection()->setEventHandler([](const Event&) {});
        event.connection()->resume();
        peers->push_back(event.connection());  // on the listener's queue only
    });
    listener->resume();
    // All peers come from one user here: let that user have them all.
    auto limits = TransportBudget::shared().limits();
    limits.peersPerUser = limits.peers;
    TransportBudget::shared().setLimits(limits);
    const std::size_t peersBefore = TransportBudget::shared().peers();
    auto waitFor = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 60000 && !condition(); ++i) ::usleep(1000);
        return condition();
    };
    for (auto _ : state) {
        queue->flush();
        const std::size_t before = residentBytes();
        const long threadsBefore = testing::processThreadCount();
        PeerProcess clients({"clients", name, std::to_string(kPeers), kind});
        if (!clients.ready()) return state.SkipWithError("clients did not connect");
        if (!waitFor([&] { return TransportBudget::shared().peers() >= peersBefore + kPeers; }))
            return state.SkipWithError("peers were not all accepted");
        if (std::string(kind) != "silent" &&
            !waitFor([&] { return queue->syncResult([&] { return peers->size(); }) >= std::size_t{kPeers}; }))
            return state.SkipWithError("peers were not all handed out");
        queue->flush();
        state.counters["MB"] = static_cast<double>(residentBytes() - std::min(before, residentBytes())) / 1e6;
        state.counters["threads_added"] = static_cast<double>(testing::processThreadCount() - threadsBefore);
        state.counters["peers"] = static_cast<double>(TransportBudget::shared().peers() - peersBefore);
    }
    queue->sync([&] {
        for (auto& p : *peers) p->cancel();
        peers->clear();
    });
    listener->cancel();
}
BENCHMARK_CAPTURE(BM_IdlePeers, silent, "silent")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdlePeers, hello, "hello")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdlePeers, half_frame, "half-frame")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestovar::bench

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--peer") return kestovar::bench::runPeer(argc, argv);
    // Sockets of the benchmark's services live in a folder of its own.
    char pattern[] = "/tmp/kestovar-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    ::setenv("KESTOVAR_RUNTIME_DIR", pattern, 1);
    ::setenv("KESTOVAR_LOG_QUIET", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(pattern);
    return 0;
}
