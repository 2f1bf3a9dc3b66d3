#include "platform/xpcconnection/Connection.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/log/Log.h"
#include "platform/xpcconnection/EventPump.h"
#include "platform/xpcconnection/ServicePath.h"
#include "platform/xpcconnection/SocketIO.h"

namespace kestovar::xpc {

namespace {

const Logger& logger() {
    static const Logger log("LowLevelXPC");
    return log;
}

std::atomic<std::uint64_t> nextRequestId{1};

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerWakeup = 16;

}  // namespace

struct Connection::State {
    struct PendingReply {
        std::shared_ptr<DispatchQueue> queue;
        ReplyHandler handler;
    };

    std::mutex mutex;
    Origin origin;
    XPCWireLimits limits;
    std::shared_ptr<EventPump> pump;

    FileDescriptor connector;  // endpoint connections: our copy of the endpoint's descriptor
    FileDescriptor socket;
    IOReactor::Token token = 0;
    std::uint32_t armed = 0;
    PeerCredentials credentials{0, 0, 0, 0};

    bool resumed = false;  // resumed at least once
    bool cancelled = false;
    bool interrupted = false;  // named service: peer lost, reconnect on the next send
    bool invalid = false;      // the final event is posted
    std::shared_ptr<Connection> selfRetain;

    std::deque<OutgoingFrame> outgoing;
    std::size_t outgoingBytes = 0;
    std::size_t outgoingLimit = kDefaultOutgoingBufferLimit;

    FrameReader reader;
    std::vector<std::uint8_t> readBuffer;
    std::size_t undelivered = 0;
    bool readPaused = false;

    std::unordered_map<std::uint64_t, PendingReply> replies;
};

Connection::Connection(Origin origin, std::string name)
    : name_(std::move(name)), state_(std::make_unique<State>()) {
    state_->origin = origin;
    state_->pump = EventPump::make("local.kestovar.xpc.connection" + (name_.empty() ? "" : "." + name_));
    state_->readBuffer.resize(kReadChunk);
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
    if (!s.connector.valid()) logger().error("Connection from an object that is not a usable endpoint");
    return connection;
}

std::shared_ptr<Connection> Connection::makePeer(FileDescriptor socket, const PeerCredentials& credentials,
                                                 std::string name) {
    std::shared_ptr<Connection> connection(new Connection(Origin::peer, std::move(name)));
    connection->state_->socket = std::move(socket);
    connection->state_->credentials = credentials;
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
    if (s.origin != Origin::peer || s.resumed || !s.socket.valid()) return;
    auto refusal = encodeFrameHeader(FrameHeader{0, 0, FrameKind::refusal, 0});
    sendWithDescriptors(s.socket.get(), refusal, {});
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

void Connection::resume() {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.resumed) {
        s.resumed = true;
        targetQueueLocked();
        if (!s.invalid && startLocked()) s.selfRetain = shared_from_this();
    }
    s.pump->resume();
}

void Connection::suspend() {
    state_->pump->suspend();
}

void Connection::cancel() {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.invalid) return;
    s.cancelled = true;
    refuseUnresumedPeerLocked();
    if (s.socket.valid() && !s.outgoing.empty()) flushLocked();
    invalidateLocked();
    if (!s.resumed) s.pump->releaseHandler();
}

void Connection::sendMessage(const XPCObject& message) {
    OutgoingFrame frame = makeOutgoingFrame(message, FrameKind::message, 0, state_->limits);
    std::lock_guard lock(state_->mutex);
    enqueueLocked(std::move(frame));
}

void Connection::sendMessageWithReply(const XPCObject& message, std::shared_ptr<DispatchQueue> replyQueue,
                                      ReplyHandler handler) {
    const std::uint64_t id = nextRequestId++;
    OutgoingFrame frame = makeOutgoingFrame(message, FrameKind::request, id, state_->limits);
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!replyQueue) replyQueue = targetQueueLocked();
    if (s.invalid) {
        replyQueue->async(
            [handler = std::move(handler)] { handler(Event::error(Error::connectionInvalid())); });
        return;
    }
    // Entered first, so that a failing enqueue fails this reply with the others.
    s.replies.emplace(id, State::PendingReply{std::move(replyQueue), std::move(handler)});
    enqueueLocked(std::move(frame));
}

void Connection::sendReply(const Event& request, const XPCObject& reply) {
    if (!request.expectsReply()) throw std::logic_error("xpc::Connection: the event expects no reply");
    OutgoingFrame frame = makeOutgoingFrame(reply, FrameKind::reply, *request.requestId(), state_->limits);
    std::lock_guard lock(state_->mutex);
    enqueueLocked(std::move(frame));
}

PeerCredentials Connection::peerCredentials() const {
    std::lock_guard lock(state_->mutex);
    return state_->credentials;
}

bool Connection::isInvalid() const {
    std::lock_guard lock(state_->mutex);
    return state_->invalid;
}

std::string Connection::description() const {
    std::lock_guard lock(state_->mutex);
    const State& s = *state_;
    const char* state = s.invalid       ? "invalid"
                        : s.interrupted ? "interrupted"
                        : s.resumed     ? "active"
                                        : "suspended";
    return fmt::format(
        "<connection: {} {{ name = {}, pid = {}, euid = {}, egid = {}, asid = {}, state = {} }}>",
        static_cast<const void*>(this), name_.empty() ? "(anonymous)" : name_, s.credentials.pid,
        s.credentials.euid, s.credentials.egid, s.credentials.auditSessionIdentifier, state);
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
// Under the state mutex

std::shared_ptr<DispatchQueue> Connection::targetQueueLocked() {
    auto queue = state_->pump->queue();
    if (!queue) {
        queue = DispatchQueue::make("local.kestovar.xpc.connection" + (name_.empty() ? "" : "." + name_));
        state_->pump->setQueue(queue);
    }
    return queue;
}

bool Connection::startLocked() {
    State& s = *state_;
    bool connected = true;
    if (s.origin == Origin::service) connected = connectServiceLocked();
    if (s.origin == Origin::endpoint) connected = connectEndpointLocked();
    if (!connected || !s.socket.valid()) {
        invalidateLocked();
        return false;
    }
    registerLocked();
    flushLocked();
    return !s.invalid;
}

bool Connection::connectServiceLocked() {
    State& s = *state_;
    auto candidates = serviceSocketCandidates(name_);
    if (candidates.empty()) {
        logger().error("Invalid service name {}", name_);
        return false;
    }
    int lastError = ENOENT;
    for (const auto& path : candidates) {
        s.socket = connectUnixSocket(path);
        if (s.socket.valid()) break;
        lastError = errno;
    }
    if (!s.socket.valid()) {
        logger().error("Cannot reach service {}: {}", name_, std::strerror(lastError));
        return false;
    }
    auto peer = readPeerCredentials(s.socket.get());
    // A service is run by root or by ourselves; anything else at that path is not ours to talk to.
    if (!peer || !rootOrUser(::geteuid())(*peer)) {
        logger().error("Refusing service {}: it runs as user {}", name_,
                       peer ? static_cast<long>(peer->euid) : -1L);
        s.socket.reset();
        return false;
    }
    s.credentials = *peer;
    return true;
}

bool Connection::connectEndpointLocked() {
    State& s = *state_;
    if (!s.connector.valid()) return false;
    FileDescriptor ours, theirs;
    if (!makeSocketPair(SOCK_STREAM, ours, theirs)) {
        logger().error("Cannot make a socket pair: {}", std::strerror(errno));
        return false;
    }
    const std::uint8_t request = 'C';
    const int fd = theirs.get();
    if (sendWithDescriptors(s.connector.get(), {&request, 1}, {&fd, 1}) != 1) {
        logger().error("Cannot connect through endpoint: {}", std::strerror(errno));
        return false;
    }
    s.connector.reset();
    s.socket = std::move(ours);
    return true;
}

void Connection::registerLocked() {
    State& s = *state_;
    s.armed = EPOLLIN;
    // Aliasing: the base is private, so no implicit conversion.
    std::shared_ptr<IOReactor::Client> self(shared_from_this(), static_cast<IOReactor::Client*>(this));
    s.token = IOReactor::shared().add(s.socket.get(), s.armed, self);
}

void Connection::armLocked() {
    State& s = *state_;
    if (!s.socket.valid() || s.token == 0) return;
    std::uint32_t wanted = (s.readPaused ? 0u : static_cast<std::uint32_t>(EPOLLIN)) |
                           (s.outgoing.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
    if (wanted != s.armed) {
        s.armed = wanted;
        IOReactor::shared().modify(s.token, s.socket.get(), wanted);
    }
}

void Connection::onIOReady(IOReactor::Token token, std::uint32_t events) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.socket.valid() || token != s.token) return;
    if (events & EPOLLOUT) flushLocked();
    if (!s.socket.valid()) return;
    const bool hungUp = events & (EPOLLHUP | EPOLLERR);
    if ((events & EPOLLIN) || hungUp) readLocked(hungUp);
}

void Connection::readLocked(bool peerHungUp) {
    State& s = *state_;
    for (int i = 0; i < kReadsPerWakeup || peerHungUp; ++i) {
        Received r = receiveWithDescriptors(s.socket.get(), s.readBuffer, s.limits.maxDescriptors);
        if (r.wouldBlock) {
            if (peerHungUp) peerGoneLocked();  // nothing left to read from a peer that is gone
            return;
        }
        if (r.error != 0 || r.endOfStream) {
            peerGoneLocked();
            return;
        }
        try {
            if (r.truncated) throw XPCWireError("descriptors cut off");
            s.reader.addDescriptors(std::move(r.descriptors));
            s.reader.addBytes(std::span<const std::uint8_t>(s.readBuffer.data(), r.bytes));
            while (auto frame = s.reader.next()) {
                handleFrameLocked(*frame);
                if (!s.socket.valid()) return;
            }
        } catch (const XPCWireError& e) {
            logger().error("Dropping connection {} (pid {}): malformed frame: {}", name_, s.credentials.pid,
                           e.what());
            invalidateLocked();
            return;
        }
        if (!peerHungUp && s.undelivered > kInboundPauseThreshold) {
            s.readPaused = true;
            armLocked();
            return;
        }
    }
}

void Connection::handleFrameLocked(IncomingFrame& frame) {
    State& s = *state_;
    switch (frame.kind) {
        case FrameKind::message:
            postMessageLocked(Event::message(std::move(frame.message)), frame.size);
            break;
        case FrameKind::request:
            postMessageLocked(Event::message(std::move(frame.message), frame.id), frame.size);
            break;
        case FrameKind::reply: {
            auto it = s.replies.find(frame.id);
            if (it == s.replies.end()) throw XPCWireError("reply to no pending request");
            auto pending = std::move(it->second);
            s.replies.erase(it);
            pending.queue->async([handler = std::move(pending.handler), reply = std::move(frame.message)] {
                handler(Event::message(reply));
            });
            break;
        }
        case FrameKind::refusal:
            logger().error("Service {} refused the connection", name_.empty() ? "(anonymous)" : name_);
            invalidateLocked();
            break;
    }
}

void Connection::postMessageLocked(Event event, std::size_t size) {
    State& s = *state_;
    s.undelivered += size;
    std::weak_ptr<Connection> weak = weak_from_this();
    s.pump->post(std::move(event), [weak, size] {
        if (auto self = weak.lock()) self->inboundDelivered(size);
    });
}

void Connection::inboundDelivered(std::size_t size) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.undelivered -= std::min(size, s.undelivered);
    if (s.readPaused && s.undelivered <= kInboundPauseThreshold / 2) {
        s.readPaused = false;
        armLocked();
    }
}

bool Connection::enqueueLocked(OutgoingFrame frame) {
    State& s = *state_;
    if (s.invalid) return false;
    if (s.outgoingBytes + frame.bytes.size() > s.outgoingLimit) {
        logger().error("Disconnecting {} (pid {}): peer does not keep up, {} bytes waiting",
                       name_.empty() ? "(anonymous)" : name_, s.credentials.pid, s.outgoingBytes);
        invalidateLocked();
        return false;
    }
    s.outgoingBytes += frame.bytes.size();
    s.outgoing.push_back(std::move(frame));
    if (s.interrupted && s.resumed) {
        s.interrupted = false;
        s.reader = FrameReader(s.limits);
        if (!connectServiceLocked()) {
            invalidateLocked();
            return false;
        }
        s.selfRetain = shared_from_this();
        registerLocked();
    }
    if (s.socket.valid() && !(s.armed & EPOLLOUT)) flushLocked();
    return true;
}

void Connection::flushLocked() {
    State& s = *state_;
    if (!s.socket.valid() || s.token == 0) return;
    while (!s.outgoing.empty()) {
        OutgoingFrame& frame = s.outgoing.front();
        std::vector<int> fds;
        if (frame.sent == 0)
            for (const auto& fd : frame.descriptors) fds.push_back(fd.get());
        ssize_t n = sendWithDescriptors(s.socket.get(),
                                        std::span<const std::uint8_t>(frame.bytes).subspan(frame.sent), fds);
        if (n < 0) {
            if (errno == EAGAIN) break;
            // The peer closed: read what it left first (a refusal says why).
            readLocked(true);
            if (s.socket.valid()) peerGoneLocked();
            return;
        }
        if (n > 0) frame.descriptors.clear();  // the peer has its own copies now
        frame.sent += static_cast<std::size_t>(n);
        if (frame.remaining() == 0) {
            s.outgoingBytes -= frame.bytes.size();
            s.outgoing.pop_front();
        }
    }
    armLocked();
}

void Connection::peerGoneLocked() {
    State& s = *state_;
    if (s.origin != Origin::service || s.cancelled || s.invalid) {
        invalidateLocked();
        return;
    }
    closeSocketLocked();
    s.interrupted = true;
    s.outgoing.clear();
    s.outgoingBytes = 0;
    s.undelivered = 0;
    s.readPaused = false;
    failRepliesLocked(Error::connectionInterrupted());
    std::weak_ptr<Connection> weak = weak_from_this();
    s.pump->post(Event::error(Error::connectionInterrupted()), [weak] {
        if (auto self = weak.lock()) self->releaseSelfIf(true);
    });
}

void Connection::invalidateLocked() {
    State& s = *state_;
    if (s.invalid) return;
    s.invalid = true;
    s.interrupted = false;
    closeSocketLocked();
    s.connector.reset();
    s.outgoing.clear();
    s.outgoingBytes = 0;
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
    if (whenInterrupted ? (s.interrupted && !s.socket.valid()) : s.invalid) self = std::move(s.selfRetain);
}

void Connection::failRepliesLocked(const Error& error) {
    State& s = *state_;
    for (auto& [id, pending] : s.replies) {
        pending.queue->async(
            [handler = std::move(pending.handler), event = Event::error(error)] { handler(event); });
    }
    s.replies.clear();
}

void Connection::closeSocketLocked() {
    State& s = *state_;
    if (s.token != 0) IOReactor::shared().remove(s.token, s.socket.get());
    s.token = 0;
    s.armed = 0;
    s.socket.reset();
}

}  // namespace kestovar::xpc
