/*
 * Runs the second process of a transport benchmark and controls it from the first. PeerProcess
 * starts this program again with pipes on its standard input and output, and runPeer in the child
 * picks a role: answer and count messages, or hold many connections open. Either role prints
 * "ready" after its setup and then blocks on standard input, so the parent must read that line
 * before measuring and close the pipe to end the child. The envelope builders and decoders serve
 * both processes, which keeps what is sent and what is checked in step.
 */
#include "bench/platform/xpcconnection/BenchmarkPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

#include "bench/messaging/coder/AllocationCounter.h"
#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "messaging/coder/XPCFrameDecoder.h"
#include "platform/xpcconnection/Connection.h"
#include "platform/xpcconnection/Listener.h"
#include "platform/xpcconnection/ResourceLimits.h"
#include "platform/xpcconnection/ServicePath.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/SerializedUpdate.h"

// Handed to the child as it stands, so the variables main sets before the benchmarks run reach the
// peer too.
extern char** environ;

namespace kestovar::bench {

using namespace kestovar::xpc;

SerializedUpdate flowUpdate() {
    auto flow = std::make_shared<Flow>(UUID::random(), nullptr);
    flow->setProto(FlowProto::TCP);
    flow->setStatus(FlowStatus::open);
    flow->setVerdict(FlowVerdict::allow);
    flow->setLocalEndpoint(Endpoint(*IPAddress::fromString("192.168.1.20"), std::nullopt, 52344));
    flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), "example.com", 443));
    flow->setDomain("example.com");
    return SerializedUpdate(SerializedUpdate::UpdateType::update, XPCPayload::flow(4242, flow));
}

XPCObject flowUpdateEnvelope() {
    return XPCEncoder::encode(flowUpdate());
}

namespace {

// One body for both frame forms. The result leaves through `decoded`, which stays false if the
// callback never runs or the payload is not a flow.
template <class Frame>
bool decodeEnvelopeFrom(const Frame& frame) {
    bool decoded = false;
    withThreadCoder<XPCFrameDecoder>(XPCWireLimits{}, [&](XPCFrameDecoder& decoder) {
        decoder.decodeWith(frame, [&](Decoder& d) {
            SerializedUpdate update(d, *ModelFactoryFor<SharedModelTypes>::shared());
            decoded = update.payload().kind() == XPCPayload::Kind::flow;
        });
    });
    return decoded;
}

}  // namespace

bool decodeEnvelopeFrame(std::span<const std::uint8_t> frame) {
    return decodeEnvelopeFrom(frame);
}

bool decodeEnvelopeFrame(const XPCIndexedFrame& frame) {
    return decodeEnvelopeFrom(frame);
}

bool decodeEnvelope(const XPCObject& message) {
    bool decoded = false;
    XPCDecoder::decodeWith(message, [&](Decoder& d) {
        SerializedUpdate update(d, *ModelFactoryFor<SharedModelTypes>::shared());
        decoded = update.payload().kind() == XPCPayload::Kind::flow;
    });
    return decoded;
}

namespace {

// Bytes that arrive are dropped; the loop ends when read returns 0 because the parent closed its
// end, or on an error.
void waitForInputToClose() {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
}

// Answers requests: {"count": …} with how many one-way messages arrived and the heap allocations
// made since the last such answer, anything else with itself.
// `decode`: messages are decoded into the model from trees; `frames`: straight from their frames.
int serve(const std::string& name, bool decode, bool frames) {
    auto queue = DispatchQueue::make("bench.peers");
    auto received = std::make_shared<std::atomic<std::int64_t>>(0);
    auto listener = Listener::makeNamed(name, queue);
    listener->setEventHandler([queue, received, decode, frames](const Event& event) {
        if (!event.isConnection()) return;
        auto peer = event.connection();
        // The connection keeps this handler, so a strong pointer captured in it would keep the
        // connection alive through itself.
        std::weak_ptr<Connection> weak = peer;
        peer->setTargetQueue(queue);
        peer->setEventHandler([weak, received, decode](const Event& e) {
            if (!e.isMessage()) return;
            auto self = weak.lock();
            if (!e.expectsReply()) {
                // Without `decode` a one-way message counts on arrival; with it, only if it
                // decodes to a flow update.
                if (!decode || decodeEnvelope(e.message())) ++*received;
                return;
            }
            if (!self) return;
            if (e.message().contains("count")) {
                XPCObject reply = XPCObject::dictionary();
                // Reading and resetting in one step makes each answer cover one block: 10000
                // envelopes give 10000, and the next block starts from 0.
                reply.set("received", XPCObject::int64(received->exchange(0)));
                // Starts at 0, so the first answer also includes what setup allocated; modelSync
                // leaves that first block out of its figures.
                static std::uint64_t counted = 0;  // on the peers' queue only
                const std::uint64_t now = allocationCount();
                reply.set("allocations", XPCObject::int64(static_cast<std::int64_t>(now - counted)));
                counted = now;
                self->sendReply(e, reply);
            } else {
                self->sendReply(e, e.message());
            }
        });
        if (frames)
            peer->setIndexedFrameHandler([received](const XPCIndexedFrame& frame) {
                if (decodeEnvelopeFrame(frame)) ++*received;
            });
        peer->resume();
        static std::mutex mutex;
        // Holds the accepted connections until the process exits, as the handler above has only a
        // weak pointer.
        static std::vector<std::shared_ptr<Connection>> peers;
        std::lock_guard lock(mutex);
        peers.push_back(peer);
    });
    listener->resume();
    // The flush matters: standard output is a pipe here, and the parent blocks until it has the
    // whole line.
    std::cout << "ready" << std::endl;
    waitForInputToClose();
    return 0;
}

int openClients(const std::string& name, int count, const std::string& kind) {
    raiseFileDescriptorLimit();
    const auto path = serviceSocketPath(*listeningDirectory(), name);
    auto queue = DispatchQueue::make("bench.clients");
    std::vector<int> sockets;
    std::vector<std::shared_ptr<Connection>> connections;
    // Half a frame of a 4 KiB message: the header and 100 bytes.
    std::vector<std::uint8_t> half(kFrameHeaderSize + 100, 0);
    // The header announces 4096 bytes but 100 follow, so the receiver is left waiting for the
    // other 3996.
    auto head = encodeFrameHeader(FrameHeader{4096, 0, FrameKind::message, 0});
    std::memcpy(half.data(), head.data(), head.size());
    for (int i = 0; i < count; ++i) {
        if (kind == "hello") {
            auto c = Connection::makeForService(name, queue);
            c->setEventHandler([](const Event&) {});
            c->resume();
            connections.push_back(std::move(c));
            continue;
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // Leaving early means "ready" is never printed, so the parent's ready() stays false.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 3;
        if (kind == "half-frame" && ::send(fd, half.data(), half.size(), MSG_NOSIGNAL) < 0) return 4;
        sockets.push_back(fd);
    }
    std::cout << "ready" << std::endl;
    waitForInputToClose();
    for (int fd : sockets) ::close(fd);
    return 0;
}

}  // namespace

// argv[1] is "--peer", so the role is argv[2] and the service argv[3]. "--peer serve name frames"
// has argc 5 and gives decode false, frames true. Arguments that fit neither role return 2.
int runPeer(int argc, char** argv) {
    const std::string role = argc > 2 ? argv[2] : "";
    const std::string mode = argc > 4 ? argv[4] : "";
    if (role == "serve" && argc >= 4) return serve(argv[3], mode == "decode", mode == "frames");
    if (role == "clients" && argc == 6) return openClients(argv[3], std::stoi(argv[4]), argv[5]);
    return 2;
}

PeerProcess::PeerProcess(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the write end of its own input, which would
    // stop it from ever seeing that input close. The dup2 copies on 0 and 1 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args{"/proc/self/exe", "--peer"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const int rc = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent also drops its copies of the child's ends: with out[1] still open here, the read
    // below would hang if the child died before printing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    if (rc != 0) {
        // Keeps the destructor from waiting for a child that was never started.
        pid_ = -1;
        ::close(out[0]);
        return;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ready_ = line == "ready";
}

// The order matters: closing the input is what ends the child, so waiting first would block
// forever.
PeerProcess::~PeerProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

std::size_t residentBytes() {
    // The second field is resident memory in pages: 2560 pages of 4096 bytes give 10485760. An
    // unreadable file gives 0.
    std::ifstream in("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace kestovar::bench
