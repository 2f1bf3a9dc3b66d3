#include "platform/xpcconnection/Connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/log/Log.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpcconnection/EventPump.h"
#include "platform/xpcconnection/MemoryReturn.h"
#include "platform/xpcconnection/ServicePath.h"
#include "platform/xpcconnection/SocketIO.h"

namespace kestovar::xpc {

namespace {

// Whether the peer's bytes are in the socket, not yet read.
bool bytesWaitingIn(int socket) {
    int queued = 0;
    return ::ioctl(socket, FIONREAD, &queued) == 0 && queued > 0;
}

const Logger& connectionLog() {
    static const auto& log = *new Logger("LowLevelXPC");  // never destroyed: used by I/O threads during exit
    return log;
}

std::atomic<std::uint64_t> nextRequestId{1};

// How long a synchronous caller watches for its reply before it sleeps.
constexpr auto kReplySpin = std::chrono::microseconds(50);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

constexpr std::size_t kReadChunk = 256 * 1024;
// A streaming sender writes itself once this much is queued, rather than wait for the reactor.
constexpr std::size_t kSenderWriteBatch = 128 * 1024;
constexpr int kReadsPerWakeup = 16;
// The outgoing buffer is compacted once this much of it is written; when it empties, it keeps its
// room up to kOutgoingRoom (a streaming sender refills it without growing it again).
constexpr std::size_t kOutgoingCompact = 1 << 20;
constexpr std::size_t kOutgoingRoom = 8 << 20;
// What a sender charges the transport's budget ahead of its messages.
constexpr std::size_t kBudgetStep = 64 * 1024;

const std::string& displayName(const std::string& name) {
    static const auto& anonymous = *new std::string("(anonymous)");  // never destroyed, as the logger
    return name.empty() ? anonymous : name;
}

OutgoingFrame helloFrame() {
    OutgoingFrame frame;
    auto head = encodeFrameHeader(FrameHeader{0, 0, FrameKind::hello, 0});
    frame.bytes.assign(head.begin(), head.end());
    return frame;
}

// A frame whose message would take more memory decoded than the transport's budget has left,
// or (`share` not 0) than one connection may hold of it.
struct FrameBeyondBudget {
    std::size_t wireBytes;
    std::size_t decodedBytes;
    std::size_t share = 0;
};

// What one read may hold of its connection's share: the messages waiting for the handler when it
// began, and what it has taken since.
struct ReadShare {
    std::size_t share;
    bool binding;      // the share is below the process's budget: a frame may go beyond it alone
    std::size_t held;  // waiting and taken so far
    // Throws FrameBeyondBudget when `wire` bytes that take `memory` bytes held would go beyond.
    void check(std::size_t wire, std::size_t memory) const {
        if (binding && held + wire + memory > share) throw FrameBeyondBudget{wire, memory, share};
    }
};

// Decodes a received frame as decodeIncomingFrame does, once the memory its objects will take is
// charged to the budget: a frame of a few megabytes can decode to twenty times as much, and a
// peer must not make the process build what it cannot hold. Throws FrameBeyondBudget (nothing
// built) or XPCWireError.
IncomingFrame decodeChargedFrame(RawFrame raw, const XPCWireLimits& limits, TransportBudget::Charge& charge,
                                 ReadShare& share) {
    IncomingFrame frame;
    frame.kind = raw.header.kind;
    frame.id = raw.header.id;
    frame.size = raw.size();
    if (frame.kind == FrameKind::refusal || frame.kind == FrameKind::hello) return frame;
    // Its own list, gone with the frame: one frame's objects may be many.
    XPCFrameIndex index;
    index.build(raw.payload, raw.descriptors, limits);
    const std::size_t memory = decodedXPCFrameMemory(index);
    // A reply goes to its waiting caller at once, not behind the handler: only the budget counts.
    if (frame.kind != FrameKind::reply) share.check(frame.size, memory);
    auto charged = TransportBudget::shared().charge(memory);
    if (!charged) throw FrameBeyondBudget{frame.size, memory};
    if (frame.kind != FrameKind::reply) share.held += memory;
    charge = std::move(*charged);
    frame.message = decodeXPCFrame(index, std::move(raw.descriptors));
    if (!frame.message.is(XPCType::dictionary)) throw XPCWireError("message is not a dictionary");
    return frame;
}

// A connected service socket and the service's credentials.
struct ServiceSocket {
    FileDescriptor socket;
    PeerCredentials credentials;
};

// Blocks for as long as connect() does; touches no connection state.
std::optional<ServiceSocket> connectToService(const std::string& name) {
    auto candidates = serviceSocketCandidates(name);
    if (candidates.empty()) {
        connectionLog().error("Invalid service name {}", name);
        return std::nullopt;
    }
    ServiceSocket result;
    int lastError = ENOENT;
    for (const auto& path : candidates) {
        result.socket = connectUnixSocket(path);
        if (result.socket.valid()) break;
        lastError = errno;
    }
    if (!result.socket.valid()) {
        connectionLog().error("Cannot reach service {}: {}", name, std::strerror(lastError));
        return std::nullopt;
    }
    auto peer = readPeerCredentials(result.socket.get());
    // A service is run by root or by ourselves; anything else at that path is not ours to talk to.
    if (!peer || !rootOrUser(::geteuid())(*peer)) {
        connectionLog().error("Refusing service {}: it runs as user {}", name, peer ? static_cast<long>(peer->euid) : -1L);
        return std::nullopt;
    }
    result.credentials = *peer;
    return result;
}

}  // namespace

// One connected socket and the frames read from it. One thread at a time reads (the reactor, or a
// caller waiting for its reply), holding `reading` and not the connection's lock; the link stays
// alive (its descriptor open) while that read runs.
struct Connection::Link {
    FileDescriptor socket;
    std::mutex reading;
    IOReactor::Token token = 0;
    std::uint32_t armed = 0;
    bool writeClosed = false;  // the peer closed: the reactor reads what it left
    FrameReader reader;
    explicit Link(XPCWireLimits limits) : reader(limits) {}
};

// A received message and what its objects are charged to the budget until it is handled.
struct Connection::ChargedFrame {
    IncomingFrame frame;
    TransportBudget::Charge charge;
};

// A caller blocked in sendMessageWithReplySync, woken by the reactor thread itself (one futex
// wake, no queue between).
struct Connection::SyncReply {
    std::atomic<int> state{0};  // 0 waiting, 1 being filled, 2 done
    std::optional<Event> result;
    void fulfil(Event event) {
        int waiting = 0;
        if (!state.compare_exchange_strong(waiting, 1)) return;
        result.emplace(std::move(event));
        state.store(2, std::memory_order_release);
        state.notify_one();
    }
    Event wait() {
        // A reply often comes within a few tens of microseconds: watching for it that long saves
        // the caller a sleep and the reactor a wake-up call.
        const auto spinUntil = std::chrono::steady_clock::now() + kReplySpin;
        for (int i = 0; state.load(std::memory_order_acquire) != 2; ++i) {
            if ((i & 63) == 63 && std::chrono::steady_clock::now() >= spinUntil) break;
            cpuRelax();
        }
        for (int now = state.load(std::memory_order_acquire); now != 2; now = state.load(std::memory_order_acquire))
            state.wait(now);
        return std::move(*result);
    }
};

struct Connection::State {
    struct PendingReply {
        std::shared_ptr<DispatchQueue> queue;
        ReplyHandler handler;
        std::shared_ptr<SyncReply> waiter;
    };

    std::mutex mutex;
    Origin origin;
    XPCWireLimits limits;
    std::shared_ptr<EventPump> pump;
    std::shared_ptr<Clock> clock;

    FileDescriptor connector;  // endpoint connections: our copy of the endpoint's descriptor
    std::shared_ptr<Link> link;
    PeerCredentials credentials{0, 0, 0, 0};
    TransportBudget::PeerSlot slot;
    TransportBudget::Holding held;
    TransportBudget::Holding inbound;  // the unfinished frame of the link, as last read

    bool resumed = false;  // resumed at least once
    bool cancelled = false;
    bool interrupted = false;  // named service: peer lost, reconnect on the next send
    bool connecting = false;   // a thread connects to the service with the lock released
    // The final event is posted. Written under the mutex; a sender looks without it first.
    std::atomic<bool> invalid{false};
    bool callerReading = false;  // a synchronous caller reads the socket (the reactor does not)
    std::shared_ptr<Connection> selfRetain;

    // Queued frames end to end (written from outStart on), so that a streaming sender appends
    // without allocating and one write takes many frames. One thread at a time writes, without
    // the lock: meanwhile `out` is its alone and senders append to `side`, which follows it.
    std::vector<std::uint8_t> out;
    std::size_t outStart = 0;
    std::vector<std::uint8_t> side;
    bool writing = false;
    bool socketFull = false;  // the last write was cut short
    // What a write in progress was taken from, when the link closed meanwhile: kept until it ends.
    std::vector<std::uint8_t> retired;
    // Frames that carry descriptors: where each starts in `out` (or `side`). A write starts at such
    // a frame (its descriptors ride on its first byte) and ends before the next one.
    struct DescriptorFrame {
        std::size_t offset;
        std::vector<FileDescriptor> descriptors;
        bool inSide = false;
    };
    std::deque<DescriptorFrame> outDescriptors;
    std::size_t outgoingBytes = 0;
    std::size_t outgoingDescriptors = 0;
    std::size_t outgoingLimit = kDefaultOutgoingBufferLimit;

    // Bytes of messages posted and not yet handled: the target queue lowers it without the lock.
    std::atomic<std::size_t> undelivered{0};
    std::atomic<bool> readPaused{false};  // written under the lock
    // Paused until every message read is handled (a large frame waits for room), not only most.
    bool waitingForRoom = false;
    std::optional<Duration> frameStarted;  // uptime of the first byte of the unfinished frame
    std::optional<Clock::Token> frameDeadline;

    std::unordered_map<std::uint64_t, PendingReply> replies;
    // Messages of the read being handled, handed to the pump together.
    std::vector<EventPump::Posting> posts;
    bool collecting = false;
    // Message frames go to the frame handler undecoded (read by the reactor without the lock).
    std::atomic<bool> framesRaw{false};

    // Where senders append.
    std::vector<std::uint8_t>& tail() { return writing ? side : out; }
    // Puts what senders appended during a write behind `out`.
    void joinSide() {
        if (side.empty()) return;
        std::size_t base = out.size();
        if (outStart == out.size()) {
            // All of `out` is written: the buffers change places, nothing is copied.
            out.clear();
            outStart = 0;
            out.swap(side);
            base = 0;
        } else {
            out.insert(out.end(), side.begin(), side.end());
            side.clear();
        }
        for (auto& frame : outDescriptors)
            if (frame.inSide) {
                frame.offset += base;
                frame.inSide = false;
            }
    }
    // `forGood`: the connection is over, and its room goes too (a peer that never read what it
    // was sent leaves nothing of it behind); otherwise a connection that reconnects keeps some.
    void clearOutgoing(bool forGood = false) {
        if (writing) {
            retired.swap(out);  // the writer still reads from it
            std::vector<std::uint8_t>().swap(out);
        }
        out.clear();
        outStart = 0;
        side.clear();
        if (forGood || out.capacity() > kOutgoingRoom) {
            const std::size_t room = out.capacity() + (forGood ? side.capacity() : 0);
            std::vector<std::uint8_t>().swap(out);
            if (forGood) std::vector<std::uint8_t>().swap(side);
            noteMessageMemoryFreed(room);
        }
        outDescriptors.clear();
        outgoingBytes = 0;
        outgoingDescriptors = 0;
    }
};

Connection::Connection(Origin origin, std::string name)
    : name_(std::move(name)), state_(std::make_unique<State>()) {
    state_->origin = origin;
    state_->clock = Clock::current();
    state_->pump = EventPump::make("local.kestovar.xpc.connection" + (name_.empty() ? "" : "." + name_));
}

std::shared_ptr<Connection> Connection::makeForService(std::string serviceName,
                                                       std::shared_ptr<DispatchQueue> targetQueue) {
    std::shared_ptr<Connection> connection(new Connection(Origin::service, std::move(serviceName)));
    if (targetQueue) connection->setTargetQueue(std::move(targetQueue));
    return connection;
}

std::shared_ptr<Connection> Connection::makeFromEndpoint(const XPCObject& endpoint,
                                                         std::shared_ptr<DispatchQueue> targetQueue) {
    std::shared_ptr<Connection> connection(new Connection(Origin::endpoint, ""));
    if (targetQueue) connection->setTargetQueue(std::move(targetQueue));
    State& s = *connection->state_;
    if (endpoint.is(XPCType::endpoint) && endpoint.endpointDescriptor() >= 0) {
        s.connector.reset(::fcntl(endpoint.endpointDescriptor(), F_DUPFD_CLOEXEC, 0));
        if (s.connector.valid() && isUnixSocketOfType(s.connector.get(), SOCK_SEQPACKET)) {
            if (auto peer = readPeerCredentials(s.connector.get())) s.credentials = *peer;
        } else {
            s.connector.reset();
        }
    }
    if (!s.connector.valid()) connectionLog().error("Connection from an object that is not a usable endpoint");
    return connection;
}

std::shared_ptr<Connection> Connection::makePeer(FileDescriptor socket, const PeerCredentials& credentials,
                                                 std::string name, TransportBudget::PeerSlot slot) {
    std::shared_ptr<Connection> connection(new Connection(Origin::peer, std::move(name)));
    State& s = *connection->state_;
    s.link = std::make_shared<Link>(s.limits);
    s.link->socket = std::move(socket);
    s.credentials = credentials;
    s.slot = std::move(slot);
    return connection;
}

Connection::~Connection() {
    std::lock_guard lock(state_->mutex);
    failRepliesLocked(Error::connectionInvalid());
    refuseUnresumedPeerLocked();
    closeSocketLocked();
}

void Connection::refuseUnresumedPeerLocked() {
    // A peer dropped before it was ever resumed was turned away: tell it, so that its
    // side ends as invalid rather than interrupted.
    State& s = *state_;
    if (s.origin != Origin::peer || s.resumed || !s.link) return;
    auto refusal = encodeFrameHeader(FrameHeader{0, 0, FrameKind::refusal, 0});
    sendWithDescriptors(s.link->socket.get(), refusal, {});
}

void Connection::setTargetQueue(std::shared_ptr<DispatchQueue> queue) {
    state_->pump->setQueue(std::move(queue));
}

std::shared_ptr<DispatchQueue> Connection::targetQueue() const {
    return state_->pump->queue();
}

void Connection::setEventHandler(EventHandler handler) {
    state_->pump->setHandler(std::move(handler));
}

void Connection::setFrameHandler(FrameHandler handler) {
    if (!handler) return setIndexedFrameHandler(nullptr);
    setIndexedFrameHandler([handler = std::move(handler)](const XPCIndexedFrame& frame) { handler(frame.bytes); });
}

void Connection::setIndexedFrameHandler(IndexedFrameHandler handler) {
    State& s = *state_;
    if (!handler) {
        s.framesRaw = false;
        s.pump->setFrameHandler(nullptr);
        return;
    }
    // The pump may outlive the connection: the handler holds no pointer into it.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Connection> weak = weak_from_this();
    s.pump->setFrameHandler([handler = std::move(handler), dropped, weak](const XPCIndexedFrame& frame) {
        if (dropped->load(std::memory_order_relaxed)) return;
        try {
            handler(frame);
        } catch (const XPCWireError& e) {
            dropped->store(true);
            if (auto self = weak.lock()) self->dropMalformed(e.what());
        }
    });
    s.framesRaw = true;
}

void Connection::dropMalformed(const std::string& what) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.invalid) return;
    connectionLog().error("Dropping connection {} (pid {}): malformed frame: {}", name_, s.credentials.pid, what);
    invalidateLocked();
}

void Connection::resume() {
    std::unique_lock lock(state_->mutex);
    State& s = *state_;
    if (!s.resumed) {
        s.resumed = true;
        targetQueueLocked();
        if (!s.invalid) {
            bool started = false;
            switch (s.origin) {
                case Origin::service: started = connectService(lock); break;
                case Origin::endpoint: started = connectEndpointLocked(); break;
                case Origin::peer:
                    started = s.link != nullptr;
                    if (started) registerLinkLocked();
                    break;
            }
            if (!started) invalidateLocked();
            if (!s.invalid) {
                flush(lock);
                if (!s.invalid) s.selfRetain = shared_from_this();
            }
        }
    }
    s.pump->resume();
}

void Connection::suspend() {
    state_->pump->suspend();
}

void Connection::cancel() {
    std::unique_lock lock(state_->mutex);
    State& s = *state_;
    if (s.invalid) return;
    s.cancelled = true;
    refuseUnresumedPeerLocked();
    if (s.link && s.outgoingBytes > 0) flush(lock);
    if (s.invalid) return;
    invalidateLocked();
    if (!s.resumed) s.pump->releaseHandler();
}

bool Connection::sendMessage(const XPCObject& message) {
    OutgoingFrame frame;
    try {
        frame = makeOutgoingFrame(message, FrameKind::message, 0, state_->limits);
    } catch (const XPCWireError& e) {
        connectionLog().error("Not sending a message to {}: {}", displayName(name_), e.what());
        return false;
    } catch (const std::system_error& e) {
        connectionLog().error("Not sending a message to {}: {}", displayName(name_), e.what());
        return false;
    }
    std::unique_lock lock(state_->mutex);
    return enqueue(lock, std::move(frame), Write::byReactor);
}

namespace {

// A sending thread's buffer for the frame it writes, kept between messages. A writer that sends
// on another connection meanwhile gets a buffer of its own.
struct FrameScratch {
    std::vector<std::uint8_t> bytes;
    bool busy = false;
    // Gone at the thread's end: a send from a later thread-local destructor writes a frame of
    // its own instead.
    ~FrameScratch() { busy = true; }
};

class ScratchFrame {
  public:
    ScratchFrame() {
        thread_local FrameScratch scratch;
        if (!scratch.busy) {
            scratch_ = &scratch;
            scratch.busy = true;
            // One huge frame does not stay with the thread.
            if (scratch.bytes.capacity() > kKeptScratchBytes) std::vector<std::uint8_t>().swap(scratch.bytes);
            scratch.bytes.clear();
        }
    }
    ~ScratchFrame() {
        if (scratch_) scratch_->busy = false;
    }
    ScratchFrame(const ScratchFrame&) = delete;
    ScratchFrame& operator=(const ScratchFrame&) = delete;
    std::vector<std::uint8_t>& bytes() { return scratch_ ? scratch_->bytes : own_; }

  private:
    static constexpr std::size_t kKeptScratchBytes = 1 << 20;
    FrameScratch* scratch_ = nullptr;
    std::vector<std::uint8_t> own_;
};

}  // namespace

bool Connection::sendMessageWrittenBy(const FrameWriter& writeFrame) {
    // Nothing is written for a connection known to be over; one that ends meanwhile is seen below.
    if (state_->invalid.load(std::memory_order_relaxed)) return false;
    // Written outside the lock: the reactor writing to the socket and other senders wait only for
    // the frame's copy into the outgoing buffer, not for its encoding.
    ScratchFrame scratch;
    std::vector<std::uint8_t>& frame = scratch.bytes();
    frame.resize(kFrameHeaderSize);
    try {
        writeFrame(frame);
    } catch (const XPCWireError& e) {
        connectionLog().error("Not sending a message to {}: {}", displayName(name_), e.what());
        return false;
    }
    const std::span<const std::uint8_t> payload(frame.data() + kFrameHeaderSize, frame.size() - kFrameHeaderSize);
    if (!checkMessagePayload(payload)) return false;
    const auto head = encodeFrameHeader(FrameHeader{static_cast<std::uint32_t>(payload.size()), 0, FrameKind::message, 0});
    std::memcpy(frame.data(), head.data(), head.size());
    std::unique_lock lock(state_->mutex);
    State& s = *state_;
    if (s.invalid) return false;
    std::vector<std::uint8_t>& out = s.tail();
    const std::size_t start = out.size();
    out.insert(out.end(), frame.begin(), frame.end());
    return enqueued(lock, start, {}, Write::byReactor);
}

bool Connection::sendMessageFrame(std::span<const std::uint8_t> frame) {
    std::unique_lock lock(state_->mutex);
    State& s = *state_;
    if (s.invalid) return false;
    if (!checkMessagePayload(frame)) return false;
    const auto head = encodeFrameHeader(FrameHeader{static_cast<std::uint32_t>(frame.size()), 0, FrameKind::message, 0});
    std::vector<std::uint8_t>& out = s.tail();
    const std::size_t start = out.size();
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), frame.begin(), frame.end());
    return enqueued(lock, start, {}, Write::byReactor);
}

bool Connection::sendMessageFrames(std::span<const std::span<const std::uint8_t>> frames, bool hold) {
    if (frames.empty()) {
        if (hold) return true;
        // The end of a batch whose parts were held: they go now.
        std::unique_lock lock(state_->mutex);
        State& s = *state_;
        if (s.invalid) return false;
        if (s.outgoingBytes > 0 && s.link && !s.socketFull) flush(lock);
        return true;
    }
    // Checked before anything is queued: a frame that is not a dictionary's throws with nothing sent.
    std::size_t within = 0;
    for (const auto frame : frames)
        if (checkMessagePayload(frame)) ++within;
    std::unique_lock lock(state_->mutex);
    State& s = *state_;
    if (s.invalid) return false;
    if (within == 0) return false;
    std::vector<std::uint8_t>& out = s.tail();
    const std::size_t start = out.size();
    for (const auto frame : frames) {
        if (frame.size() > s.limits.maxBytes) continue;
        const auto head = encodeFrameHeader(FrameHeader{static_cast<std::uint32_t>(frame.size()), 0, FrameKind::message, 0});
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return enqueued(lock, start, {}, hold ? Write::held : Write::now) && within == frames.size();
}

bool Connection::checkMessagePayload(std::span<const std::uint8_t> payload) const {
    if (!isXPCDictionaryFrame(payload)) throw std::invalid_argument("XPC messages are dictionaries");
    if (payload.size() > state_->limits.maxBytes) {
        connectionLog().error("Not sending a message to {}: frame of {} bytes exceeds {}", displayName(name_),
                       payload.size(), state_->limits.maxBytes);
        return false;
    }
    return true;
}

void Connection::sendMessageWithReply(const XPCObject& message, std::shared_ptr<DispatchQueue> replyQueue,
                                      ReplyHandler handler) {
    const std::uint64_t id = nextRequestId++;
    OutgoingFrame frame = makeOutgoingFrame(message, FrameKind::request, id, state_->limits);
    std::unique_lock lock(state_->mutex);
    State& s = *state_;
    if (!replyQueue) replyQueue = targetQueueLocked();
    if (s.invalid) {
        replyQueue->async(
            [handler = std::move(handler)] { handler(Event::error(Error::connectionInvalid())); });
        return;
    }
    // Entered first, so that a failing enqueue fails this reply with the others.
    s.replies.emplace(id, State::PendingReply{std::move(replyQueue), std::move(handler), nullptr});
    enqueue(lock, std::move(frame));
}

Event Connection::sendMessageWithReplySync(const XPCObject& message) {
    if (IOReactor::isReactorThread())
        throw std::logic_error("xpc::Connection: a synchronous request from the transport's thread");
    const std::uint64_t id = nextRequestId++;
    OutgoingFrame frame = makeOutgoingFrame(message, FrameKind::request, id, state_->limits);
    auto waiter = std::make_shared<SyncReply>();
    {
        std::unique_lock lock(state_->mutex);
        State& s = *state_;
        if (s.invalid) return Event::error(Error::connectionInvalid());
        s.replies.emplace(id, State::PendingReply{nullptr, nullptr, waiter});
        enqueue(lock, std::move(frame));
    }
    return awaitReply(*waiter);
}

Event Connection::awaitReply(SyncReply& waiter) {
    // The caller reads the socket itself until its reply is there: the peer's write wakes it
    // directly, as a plain blocking read would, with no reactor wake-up in between. One caller at
    // a time; the others (and callers when the link is not up) are woken by whoever reads.
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        if (s.link && s.link->token != 0 && !s.callerReading && !s.link->writeClosed &&
            waiter.state.load(std::memory_order_acquire) != 2) {
            link = s.link;
            s.callerReading = true;
            armLocked();
        }
    }
    if (link) {
        {
            std::lock_guard reading(link->reading);
            while (waiter.state.load(std::memory_order_acquire) != 2) {
                pollfd ready{link->socket.get(), POLLIN, 0};
                if (::poll(&ready, 1, -1) < 0) continue;  // EINTR
                {
                    std::lock_guard lock(state_->mutex);
                    // Closed: the wait was ended with an error. Paused: the reactor reads once the
                    // target queue catches up.
                    if (state_->link != link || state_->readPaused) break;
                }
                readFrom(link, (ready.revents & (POLLHUP | POLLERR)) != 0);
            }
        }
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        if (s.link == link) {
            s.callerReading = false;
            armLocked();  // the reactor reads again, also what came after the reply
        }
    }
    return waiter.wait();
}

void Connection::sendReply(const Event& request, const XPCObject& reply) {
    if (!request.expectsReply()) throw std::logic_error("xpc::Connection: the event expects no reply");
    OutgoingFrame frame = makeOutgoingFrame(reply, FrameKind::reply, *request.requestId(), state_->limits);
    std::unique_lock lock(state_->mutex);
    enqueue(lock, std::move(frame));
}

PeerCredentials Connection::peerCredentials() const {
    std::lock_guard lock(state_->mutex);
    return state_->credentials;
}

bool Connection::isInvalid() const {
    std::lock_guard lock(state_->mutex);
    return state_->invalid;
}

bool Connection::isInterrupted() const {
    std::lock_guard lock(state_->mutex);
    return state_->interrupted && !state_->invalid;
}

std::string Connection::description() const {
    std::lock_guard lock(state_->mutex);
    const State& s = *state_;
    const char* state = s.invalid       ? "invalid"
                        : s.interrupted ? "interrupted"
                        : s.resumed     ? "active"
                                        : "suspended";
    // Whether the peer waits on us: reading pauses while messages read wait for the handler.
    const char* reading = !s.readPaused    ? ""
                          : s.waitingForRoom ? ", reading = paused until every message read is handled"
                                             : ", reading = paused while messages read wait";
    return fmt::format(
        "<connection: {} {{ name = {}, pid = {}, euid = {}, egid = {}, asid = {}, state = {}{} }}>",
        static_cast<const void*>(this), displayName(name_), s.credentials.pid, s.credentials.euid,
        s.credentials.egid, s.credentials.auditSessionIdentifier, state, reading);
}

void Connection::setOutgoingBufferLimit(std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->outgoingLimit = bytes;
}

std::size_t Connection::outgoingBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->outgoingBytes;
}

void Connection::announceTerminationImminent() {
    EventPump::broadcast(Error::terminationImminent());
}

// ---------------------------------------------------------------------------------------------
// Sending and connecting

bool Connection::enqueue(std::unique_lock<std::mutex>& lock, OutgoingFrame frame, Write write) {
    State& s = *state_;
    if (s.invalid) return false;
    std::vector<std::uint8_t>& out = s.tail();
    const std::size_t start = out.size();
    out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
    return enqueued(lock, start, std::move(frame.descriptors), write);
}

bool Connection::enqueued(std::unique_lock<std::mutex>& lock, std::size_t start,
                          std::vector<FileDescriptor> descriptors, Write write) {
    State& s = *state_;
    std::vector<std::uint8_t>& out = s.tail();
    const std::size_t size = out.size() - start;
    if (s.outgoingBytes + size > s.outgoingLimit) {
        out.resize(start);
        connectionLog().error("Disconnecting {} (pid {}): peer does not keep up, {} bytes waiting", displayName(name_),
                       s.credentials.pid, s.outgoingBytes);
        invalidateLocked();
        return false;
    }
    s.outgoingBytes += size;
    if (!descriptors.empty()) {
        s.outgoingDescriptors += descriptors.size();
        s.outDescriptors.push_back(State::DescriptorFrame{start, std::move(descriptors), s.writing});
    }
    if (!chargeLocked(false)) return false;
    if (s.interrupted && s.resumed && !s.connecting) {
        if (!connectService(lock)) return false;
        s.selfRetain = shared_from_this();
        flush(lock);
        return !s.invalid;
    }
    if (!s.link || s.socketFull) return true;  // the reactor writes once the socket has room
    if (write == Write::now || s.outgoingBytes >= kSenderWriteBatch) {
        flush(lock);
    } else if (write == Write::byReactor) {
        // Left to the reactor: what a streaming sender adds meanwhile goes out in the same writes.
        armLocked();
    }
    return true;
}

bool Connection::connectService(std::unique_lock<std::mutex>& lock) {
    State& s = *state_;
    s.connecting = true;
    s.interrupted = false;
    // connect() may wait (a full backlog) for up to its timeout: senders and readers of this
    // connection carry on meanwhile, their frames queue.
    lock.unlock();
    auto connected = connectToService(name_);
    lock.lock();
    s.connecting = false;
    if (s.invalid) return false;  // cancelled meanwhile: the new socket closes here
    if (!connected) {
        invalidateLocked();
        return false;
    }
    s.credentials = connected->credentials;
    installLinkLocked(std::move(connected->socket), true);
    return true;
}

bool Connection::connectEndpointLocked() {
    State& s = *state_;
    if (!s.connector.valid()) return false;
    FileDescriptor ours, theirs;
    if (!makeSocketPair(SOCK_STREAM, ours, theirs)) {
        connectionLog().error("Cannot make a socket pair: {}", std::strerror(errno));
        return false;
    }
    const std::uint8_t request = 'C';
    const int fd = theirs.get();
    if (sendWithDescriptors(s.connector.get(), {&request, 1}, {&fd, 1}) != 1) {
        connectionLog().error("Cannot connect through endpoint: {}", std::strerror(errno));
        return false;
    }
    s.connector.reset();
    installLinkLocked(std::move(ours), true);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Under the state mutex

std::shared_ptr<DispatchQueue> Connection::targetQueueLocked() {
    auto queue = state_->pump->queue();
    if (!queue) {
        queue = DispatchQueue::make("local.kestovar.xpc.connection" + (name_.empty() ? "" : "." + name_));
        state_->pump->setQueue(queue);
    }
    return queue;
}

void Connection::installLinkLocked(FileDescriptor socket, bool sayHello) {
    State& s = *state_;
    s.link = std::make_shared<Link>(s.limits);
    s.link->socket = std::move(socket);
    s.socketFull = false;
    if (sayHello) {
        // Before anything queued meanwhile: the listener hands us out once we have spoken.
        // Nothing of the buffer has gone to this socket yet.
        // A write still running for an earlier link has its buffer retired: `out` is ours.
        const auto hello = helloFrame();
        s.out.insert(s.out.begin() + static_cast<std::ptrdiff_t>(s.outStart), hello.bytes.begin(), hello.bytes.end());
        for (auto& frame : s.outDescriptors)
            if (!frame.inSide) frame.offset += hello.bytes.size();
        s.outgoingBytes += hello.bytes.size();
    }
    registerLinkLocked();
}

void Connection::registerLinkLocked() {
    Link& link = *state_->link;
    link.armed = EPOLLIN;
    // Aliasing: the base is private, so no implicit conversion.
    std::shared_ptr<IOReactor::Client> self(shared_from_this(), static_cast<IOReactor::Client*>(this));
    link.token = IOReactor::shared().add(link.socket.get(), link.armed, self);
}

void Connection::armLocked() {
    State& s = *state_;
    if (!s.link || s.link->token == 0) return;
    Link& link = *s.link;
    std::uint32_t wanted = (s.readPaused || s.callerReading ? 0u : static_cast<std::uint32_t>(EPOLLIN)) |
                           // While a thread writes, it takes what is added; it arms EPOLLOUT when it
                           // stops with bytes left (else a level-triggered watch would spin meanwhile).
                           (s.outgoingBytes == 0 || s.writing || link.writeClosed ? 0u
                                                                                  : static_cast<std::uint32_t>(EPOLLOUT));
    if (wanted != link.armed) {
        link.armed = wanted;
        IOReactor::shared().modify(link.token, link.socket.get(), wanted);
    }
}

void Connection::flush(std::unique_lock<std::mutex>& lock) {
    State& s = *state_;
    if (s.writing) {
        armLocked();  // the thread writing takes what was added, before it stops
        return;
    }
    const std::shared_ptr<Link> link = s.link;
    if (!link || link->token == 0 || link->writeClosed) return;
    s.writing = true;
    // What senders charged ahead goes back before the peer can see these bytes: once it has them,
    // the budget holds no more than what still waits here.
    if (s.held.bytes > s.outgoingBytes + s.inbound.bytes) holdExactLocked();
    while (s.outgoingBytes > 0) {
        s.joinSide();
        std::size_t end = s.out.size();
        std::vector<FileDescriptor> descriptors;  // held by this write while the lock is released
        std::vector<int> fds;
        if (!s.outDescriptors.empty()) {
            auto& next = s.outDescriptors.front();
            if (next.offset == s.outStart) {
                descriptors = std::move(next.descriptors);
                for (const auto& fd : descriptors) fds.push_back(fd.get());
                if (s.outDescriptors.size() > 1) end = s.outDescriptors[1].offset;
            } else {
                end = next.offset;
            }
        }
        const std::size_t bytes = end - s.outStart;
        const std::uint8_t* data = s.out.data() + s.outStart;
        // Senders carry on meanwhile (into `side`): a big write does not hold them up.
        lock.unlock();
        const ssize_t n = sendWithDescriptors(link->socket.get(), {data, bytes}, fds);
        const int error = n < 0 ? errno : 0;
        lock.lock();
        if (s.link != link) break;  // closed meanwhile: what was queued went with it
        if (!fds.empty()) {
            if (n > 0) {
                // The peer has its own copies now.
                s.outgoingDescriptors -= descriptors.size();
                s.outDescriptors.pop_front();
            } else {
                s.outDescriptors.front().descriptors = std::move(descriptors);
            }
        }
        if (n < 0) {
            // The peer closed: the reactor reads what it left (a refusal says why) and ends it.
            if (error != EAGAIN) link->writeClosed = true;
            s.socketFull = error == EAGAIN;
            break;
        }
        s.socketFull = static_cast<std::size_t>(n) < bytes;
        s.outStart += static_cast<std::size_t>(n);
        s.outgoingBytes -= static_cast<std::size_t>(n);
        if (s.outStart == s.out.size() && s.side.empty()) {
            s.out.clear();
            s.outStart = 0;
            if (s.out.capacity() > kOutgoingRoom) std::vector<std::uint8_t>().swap(s.out);
        } else if (s.outStart >= kOutgoingCompact && s.outStart * 2 > s.out.size()) {
            s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(s.outStart));
            for (auto& frame : s.outDescriptors)
                if (!frame.inSide) frame.offset -= s.outStart;
            s.outStart = 0;
        }
        if (static_cast<std::size_t>(n) < bytes) break;  // the socket is full
    }
    s.writing = false;
    std::vector<std::uint8_t>().swap(s.retired);
    s.joinSide();
    armLocked();
    holdExactLocked();
}

void Connection::holdExactLocked() {
    State& s = *state_;
    // Shrinking never fails.
    TransportBudget::shared().hold(s.held, {s.outgoingBytes + s.inbound.bytes,
                                            s.outgoingDescriptors + s.inbound.descriptors});
}

bool Connection::chargeLocked(bool exact) {
    State& s = *state_;
    const TransportBudget::Holding wanted{s.outgoingBytes + s.inbound.bytes,
                                          s.outgoingDescriptors + s.inbound.descriptors};
    if (!exact) {
        // A sender charges ahead by a step, so that streaming takes the budget's lock once a step,
        // not once a message; the next write gives back what it did not use.
        if (wanted.bytes <= s.held.bytes && wanted.descriptors <= s.held.descriptors) return true;
        const TransportBudget::Holding ahead{(wanted.bytes / kBudgetStep + 1) * kBudgetStep, wanted.descriptors};
        if (TransportBudget::shared().hold(s.held, ahead)) return true;
    }
    auto spent = TransportBudget::Spent::memory;
    if (TransportBudget::shared().hold(s.held, wanted, &spent)) return true;
    if (spent == TransportBudget::Spent::descriptors)
        connectionLog().error(
            "Disconnecting {} (pid {}): the transport's descriptor budget is spent ({} received descriptors held here)",
            displayName(name_), s.credentials.pid, wanted.descriptors);
    else
        connectionLog().error("Disconnecting {} (pid {}): the transport's memory budget is spent ({} bytes waiting here)",
                              displayName(name_), s.credentials.pid, s.outgoingBytes + s.inbound.bytes);
    invalidateLocked();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reading, on the reactor thread

void Connection::onIOReady(IOReactor::Token token, std::uint32_t events) {
    const bool hungUp = events & (EPOLLHUP | EPOLLERR);
    std::shared_ptr<Link> link;
    {
        std::unique_lock lock(state_->mutex);
        State& s = *state_;
        if (!s.link || token != s.link->token) return;
        link = s.link;
        if (events & EPOLLOUT) flush(lock);
        if (s.link != link) return;
        if (!(events & EPOLLIN) && !hungUp) return;
    }
    // A caller waiting for its reply reads meanwhile (and took EPOLLIN off): it sees this too.
    std::unique_lock reading(link->reading, std::try_to_lock);
    if (reading.owns_lock()) readFrom(link, hungUp);
}

void Connection::readFrom(const std::shared_ptr<Link>& link, bool peerHungUp) {
    // One buffer per reading thread serves every connection, and one indexer of the frames it reads.
    static thread_local std::vector<std::uint8_t> buffer(kReadChunk);
    static thread_local XPCFrameIndex index;
    const std::size_t maxDescriptors = state_->limits.maxDescriptors;
    for (int i = 0; i < kReadsPerWakeup || peerHungUp; ++i) {
        Received r = receiveWithDescriptors(link->socket.get(), buffer, maxDescriptors);
        const bool drained = r.wouldBlock;
        // Less than asked for: the socket is empty now, or was a moment ago; a level-triggered
        // watch (or the waiting caller's poll) reports what comes next, so no read to learn EAGAIN.
        const bool shortRead = !r.wouldBlock && r.bytes < buffer.size() && !peerHungUp;
        const bool gone = (r.wouldBlock && peerHungUp) || r.error != 0 || r.endOfStream;
        // What this read completed, in order: decoded frames, and runs of message frames for the
        // frame handler.
        std::vector<std::variant<ChargedFrame, std::unique_ptr<FrameBatch>>> frames;
        std::optional<std::string> malformed;
        std::optional<FrameBeyondBudget> beyondBudget;
        if (!drained && !gone) {
            // Decoding, the costly part, happens outside the lock.
            const bool raw = state_->framesRaw.load(std::memory_order_relaxed);
            const TransportBudget::Limits budget = TransportBudget::shared().limits();
            const std::size_t shareBytes = TransportBudget::connectionShareOf(budget);
            ReadShare share{shareBytes, shareBytes < budget.bytes, state_->undelivered.load()};
            std::size_t batchCounted = 0;  // of the last batch, in share.held
            try {
                if (r.truncated) throw XPCWireError("descriptors cut off");
                link->reader.addDescriptors(std::move(r.descriptors));
                // Frames are read in place from the thread's buffer; what begins a frame is kept
                // by the link before the buffer takes the next read.
                struct KeptUnread {
                    FrameReader& reader;
                    ~KeptUnread() { reader.keepUnread(); }
                } kept{link->reader};
                link->reader.lendBytes(std::span<const std::uint8_t>(buffer.data(), r.bytes));
                while (auto frame = link->reader.nextRaw()) {
                    if (raw && frame->header.kind == FrameKind::message && frame->descriptors.empty()) {
                        // Checked and indexed here, while the queue's thread reads values from
                        // the frames before.
                        if (frames.empty() || frames.back().index() != 1) {
                            frames.emplace_back(std::make_unique<FrameBatch>(r.bytes));
                            batchCounted = 0;
                        }
                        FrameBatch& batch = *std::get<1>(frames.back());
                        try {
                            batch.addMessage(index, frame->payload, frame->size(), state_->limits);
                            share.held -= batchCounted;
                            share.check(frame->size(), batch.memoryBytes());
                        } catch (const XPCWireError&) {
                            if (batch.empty()) frames.pop_back();
                            throw;
                        } catch (const FrameBeyondBudget&) {
                            // The messages before it are delivered ahead of the ending.
                            batch.removeLast(frame->size());
                            if (batch.empty()) frames.pop_back();
                            throw;
                        }
                        batchCounted = batch.memoryBytes();
                        share.held += batchCounted;
                    } else {
                        TransportBudget::Charge charge;
                        IncomingFrame decoded =
                            decodeChargedFrame(std::move(*frame), state_->limits, charge, share);
                        frames.emplace_back(ChargedFrame{std::move(decoded), std::move(charge)});
                    }
                }
            } catch (const XPCWireError& e) {
                malformed = e.what();
            } catch (const FrameBeyondBudget& beyond) {
                beyondBudget = beyond;
            }
        }
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        s.collecting = true;
        // The frames completed before a malformed one are delivered ahead of the ending.
        bool refused = false;
        for (auto& frame : frames) {
            if (s.link != link || refused) break;
            if (frame.index() == 1) {
                auto& batch = std::get<1>(frame);
                auto charge = TransportBudget::shared().charge(batch->memoryBytes());
                if (!charge) {
                    beyondBudget = FrameBeyondBudget{batch->wireBytes, batch->memoryBytes()};
                    break;
                }
                postFramesLocked(std::move(batch), std::move(*charge));
                continue;
            }
            try {
                handleFrameLocked(std::get<0>(frame));
            } catch (const XPCWireError& e) {
                malformed = e.what();
                refused = true;
            }
        }
        s.collecting = false;
        flushPostsLocked();
        if (s.link != link) return;  // closed meanwhile: what was read goes with it
        if (malformed) {
            connectionLog().error("Dropping connection {} (pid {}): malformed frame: {}", name_, s.credentials.pid,
                           *malformed);
            invalidateLocked();
            return;
        }
        if (beyondBudget) {
            if (beyondBudget->share > 0)
                connectionLog().error(
                    "Disconnecting {} (pid {}): messages of {} bytes would take {} bytes decoded, beyond the {} bytes "
                    "one connection may hold of the transport's memory budget",
                    displayName(name_), s.credentials.pid, beyondBudget->wireBytes, beyondBudget->decodedBytes,
                    beyondBudget->share);
            else
                connectionLog().error(
                    "Disconnecting {} (pid {}): messages of {} bytes would take {} bytes decoded, beyond the "
                    "transport's memory budget",
                    displayName(name_), s.credentials.pid, beyondBudget->wireBytes, beyondBudget->decodedBytes);
            invalidateLocked();
            // The frame's bytes and its index were large: give them back.
            noteMessageMemoryFreed(beyondBudget->wireBytes + beyondBudget->decodedBytes);
            return;
        }
        if (gone) {
            peerGoneLocked();
            return;
        }
        s.inbound = {link->reader.heldBytes(), link->reader.pendingDescriptors()};
        trackFrameLocked(link->reader.inFrame(), !frames.empty());
        if (!chargeLocked(true) || drained) return;
        // A frame too large for one read is completed only once the messages before it are handled:
        // its objects then have the connection's share to themselves, and a handler that lags
        // behind costs the peer a pause, not its connection. (A peer that has hung up is read to
        // its end: what it left in the socket is all there is. A caller blocked for its reply may
        // be the very queue the handler runs on: its reply is not kept behind the handler.)
        if (!peerHungUp && link->reader.announcedBytes() > kReadChunk && s.undelivered.load() > 0 &&
            std::none_of(s.replies.begin(), s.replies.end(),
                         [](const auto& reply) { return reply.second.waiter != nullptr; })) {
            s.waitingForRoom = true;
            s.readPaused = true;
            // Deliveries that ended meanwhile saw no pause: look again after announcing it.
            if (s.undelivered.load() > 0) {
                armLocked();
                return;
            }
            s.readPaused = false;
            s.waitingForRoom = false;
        }
        if (!peerHungUp && s.undelivered.load() > kInboundPauseThreshold) {
            s.readPaused = true;
            // Deliveries that ended meanwhile saw no pause: look again after announcing it.
            if (s.undelivered.load() <= kInboundPauseThreshold / 2) s.readPaused = false;
            armLocked();
            return;
        }
        if (shortRead) return;
    }
}

void Connection::handleFrameLocked(ChargedFrame& charged) {
    State& s = *state_;
    IncomingFrame& frame = charged.frame;
    switch (frame.kind) {
        case FrameKind::hello:
            break;
        case FrameKind::message:
            postMessageLocked(Event::message(std::move(frame.message)), std::move(charged.charge));
            break;
        case FrameKind::request:
            postMessageLocked(Event::message(std::move(frame.message), frame.id), std::move(charged.charge));
            break;
        case FrameKind::reply: {
            auto it = s.replies.find(frame.id);
            if (it == s.replies.end()) throw XPCWireError("reply to no pending request");
            auto pending = std::move(it->second);
            s.replies.erase(it);
            if (pending.waiter) {
                pending.waiter->fulfil(Event::message(std::move(frame.message)));
            } else {
                IOReactor::submit(pending.queue,
                                  [handler = std::move(pending.handler), reply = std::move(frame.message)] {
                                      handler(Event::message(reply));
                                  });
            }
            break;
        }
        case FrameKind::refusal:
            connectionLog().error("Service {} refused the connection", displayName(name_));
            invalidateLocked();
            break;
    }
}

void Connection::trackFrameLocked(bool inFrame, bool completedAny) {
    State& s = *state_;
    if (!inFrame) {
        s.frameStarted.reset();
        return;
    }
    if (completedAny || !s.frameStarted) s.frameStarted = s.clock->uptime();
    armFrameDeadlineLocked();
}

void Connection::armFrameDeadlineLocked() {
    State& s = *state_;
    if (s.frameDeadline || !s.frameStarted) return;
    std::weak_ptr<Connection> weak = weak_from_this();
    s.frameDeadline = s.clock->schedule(Deadline::monotonicAt(*s.frameStarted + seconds(kFrameDeadlineSeconds)),
                                        [weak] {
                                            if (auto self = weak.lock()) self->onFrameDeadline();
                                        });
}

void Connection::onFrameDeadline() {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.frameDeadline.reset();
    if (!s.link || !s.frameStarted || s.invalid) return;
    const Duration now = s.clock->uptime();
    if (s.readPaused || bytesWaitingIn(s.link->socket.get())) {
        // We stopped reading, or are behind with it (the reactor busy elsewhere):
        // the peer sent its bytes and is not to blame.
        s.frameStarted = now;
    } else if (now - *s.frameStarted >= seconds(kFrameDeadlineSeconds)) {
        connectionLog().error("Dropping connection {} (pid {}): a frame was not completed within {} s", displayName(name_),
                       s.credentials.pid, kFrameDeadlineSeconds);
        invalidateLocked();
        return;
    }
    armFrameDeadlineLocked();
}

void Connection::postMessageLocked(Event event, TransportBudget::Charge charge) {
    State& s = *state_;
    const std::size_t size = charge.bytes();
    s.undelivered.fetch_add(size);
    std::weak_ptr<Connection> weak = weak_from_this();
    // The charge goes with the posting: a message dropped undelivered gives it back too.
    EventPump::AfterDelivery after = [weak, size, held = std::make_shared<TransportBudget::Charge>(std::move(charge))] {
        held->release();
        noteMessageMemoryFreed(size);
        if (auto self = weak.lock()) self->inboundDelivered(size);
    };
    if (s.collecting) {
        s.posts.push_back(EventPump::Posting{std::move(event), nullptr, std::move(after)});
    } else {
        s.pump->post(std::move(event), std::move(after));
    }
}

void Connection::postFramesLocked(std::unique_ptr<FrameBatch> batch, TransportBudget::Charge charge) {
    State& s = *state_;
    const std::size_t size = charge.bytes();
    s.undelivered.fetch_add(size);
    std::weak_ptr<Connection> weak = weak_from_this();
    s.posts.push_back(EventPump::Posting{
        std::nullopt, std::move(batch),
        [weak, size, held = std::make_shared<TransportBudget::Charge>(std::move(charge))] {
            held->release();
            noteMessageMemoryFreed(size);
            if (auto self = weak.lock()) self->inboundDelivered(size);
        }});
}

void Connection::flushPostsLocked() {
    State& s = *state_;
    if (s.posts.empty()) return;
    s.pump->postSequence(s.posts);
}

void Connection::inboundDelivered(std::size_t size) {
    State& s = *state_;
    std::size_t now = s.undelivered.load();
    while (!s.undelivered.compare_exchange_weak(now, now - std::min(size, now))) {
    }
    if (!s.readPaused.load()) return;  // the common case takes no lock
    std::lock_guard lock(s.mutex);
    const std::size_t waiting = s.undelivered.load();
    if (s.readPaused && (s.waitingForRoom ? waiting == 0 : waiting <= kInboundPauseThreshold / 2)) {
        s.readPaused = false;
        s.waitingForRoom = false;
        if (s.frameStarted) s.frameStarted = s.clock->uptime();
        armLocked();
    }
}

// ---------------------------------------------------------------------------------------------
// Endings

void Connection::peerGoneLocked() {
    State& s = *state_;
    flushPostsLocked();  // what arrived before comes first
    if (s.origin != Origin::service || s.cancelled || s.invalid) {
        invalidateLocked();
        return;
    }
    closeSocketLocked();
    s.interrupted = true;
    s.clearOutgoing();
    s.undelivered = 0;
    s.readPaused = false;
    s.waitingForRoom = false;
    failRepliesLocked(Error::connectionInterrupted());
    std::weak_ptr<Connection> weak = weak_from_this();
    s.pump->post(Event::error(Error::connectionInterrupted()), [weak] {
        if (auto self = weak.lock()) self->releaseSelfIf(true);
    });
}

void Connection::invalidateLocked() {
    State& s = *state_;
    if (s.invalid) return;
    flushPostsLocked();  // what arrived before comes first
    s.invalid = true;
    s.interrupted = false;
    closeSocketLocked();
    s.connector.reset();
    s.clearOutgoing(true);
    failRepliesLocked(Error::connectionInvalid());
    std::weak_ptr<Connection> weak = weak_from_this();
    s.pump->post(
        Event::error(Error::connectionInvalid()),
        [weak] {
            if (auto self = weak.lock()) self->releaseSelfIf(false);
        },
        true);
}

void Connection::releaseSelfIf(bool whenInterrupted) {
    std::shared_ptr<Connection> self;  // released after the lock
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (whenInterrupted ? (s.interrupted && !s.link) : s.invalid.load()) self = std::move(s.selfRetain);
}

void Connection::failRepliesLocked(const Error& error) {
    State& s = *state_;
    for (auto& [id, pending] : s.replies) {
        if (pending.waiter) {
            pending.waiter->fulfil(Event::error(error));
        } else {
            pending.queue->async(
                [handler = std::move(pending.handler), event = Event::error(error)] { handler(event); });
        }
    }
    s.replies.clear();
}

void Connection::closeSocketLocked() {
    State& s = *state_;
    if (s.link) {
        if (s.link->token != 0) IOReactor::shared().remove(s.link->token, s.link->socket.get());
        // A caller waiting in poll() for its reply wakes up and finds the link gone.
        if (s.callerReading) ::shutdown(s.link->socket.get(), SHUT_RD);
        s.callerReading = false;
        // A read running on the reactor keeps the link, and so its descriptor, until it ends.
        s.link.reset();
    }
    if (s.frameDeadline) s.clock->cancel(*s.frameDeadline);
    s.frameDeadline.reset();
    s.frameStarted.reset();
    s.inbound = {};
    TransportBudget::shared().release(s.held);
    s.slot.release();
}

}  // namespace kestovar::xpc
