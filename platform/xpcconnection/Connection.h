#pragma once
// A low-level connection: one AF_UNIX stream socket carrying XPC dictionaries
// in frames, with descriptors (endpoints) passed alongside.
//
// A connection is made for a named service, from an endpoint that an anonymous
// listener handed out, or by a listener for each peer it accepts. It starts
// suspended: set the target queue and the event handler, then resume(). Events
// (messages, and the errors connectionInterrupted / connectionInvalid /
// terminationImminent) reach the handler on the target queue, one at a time.
// After connectionInvalid nothing follows and the handler is released.
//
// - A connection to a named service that loses its peer is interrupted: queued
//   replies fail with connectionInterrupted, and the next send connects again.
//   An unreachable or refusing service makes it invalid.
// - A peer connection and a connection from an endpoint become invalid when the
//   peer goes away.
// - Sends never block: frames wait in a bounded outgoing buffer; a peer that
//   does not keep up (buffer full, or the process's transport budget spent) is
//   disconnected with connectionInvalid. Requests and replies are written at
//   once; one-way messages are written by the reactor thread, or by the sender
//   once a batch has gathered, several frames to a sendmsg, so that a streaming
//   sender makes few system calls. Connecting to a named service happens
//   outside the connection's lock.
// - No thread per connection: the reactor (IOReactor.h) reads every socket and
//   decodes frames outside the connection's lock, and runs the handler of what it
//   read itself when the target queue is idle. A caller blocked in
//   sendMessageWithReplySync reads the socket itself until its reply is there.
// - A frame must complete within kFrameDeadlineSeconds of its first byte, else
//   the connection is dropped as broken; while its bytes wait unread on this
//   side (reading paused, or the reactor behind) the peer is not blamed. Clients say hello first, and a listener
//   closes a peer that says nothing within that time (see Listener.h).
// - A malformed frame from the peer is logged and ends the connection
//   (connectionInvalid); the process carries on.
// - Once resumed, a connection keeps itself alive until it is invalid (or, for a
//   named service, interrupted), as the platform's connections do.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpc/FileDescriptor.h"
#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCObject.h"
#include "platform/xpcconnection/Event.h"
#include "platform/xpcconnection/EventPump.h"
#include "platform/xpcconnection/Frame.h"
#include "platform/xpcconnection/IOReactor.h"
#include "platform/xpcconnection/PeerCredentials.h"
#include "platform/xpcconnection/TransportBudget.h"

namespace kestovar::xpc {

class Connection : public std::enable_shared_from_this<Connection>, private IOReactor::Client {
  public:
    using EventHandler = std::function<void(const Event&)>;
    // Receives the reply (a message event) or an error event, exactly once.
    using ReplyHandler = std::function<void(const Event&)>;
    // Receives the frame of a one-way message (its XPC wire form, see XPCWireFormat.h).
    using FrameHandler = std::function<void(std::span<const std::uint8_t> frame)>;
    // The same with the frame's objects, listed by the reading thread (XPCFrameDecoder reads them).
    using IndexedFrameHandler = std::function<void(const XPCIndexedFrame& frame)>;
    // Appends a message's frame to the buffer it is given (XPCFrameEncoder::append).
    using FrameWriter = std::function<void(std::vector<std::uint8_t>& out)>;

    static constexpr std::size_t kDefaultOutgoingBufferLimit = 64u << 20;
    // Reading pauses while messages waiting for the handler take this much memory (decoded), and
    // before a frame too large for one read completes while any message waits (see
    // TransportBudget.h: one connection's share).
    static constexpr std::size_t kInboundPauseThreshold = 8u << 20;
    // How long a frame may take from its first byte to its last, and a new peer to say hello.
    static constexpr double kFrameDeadlineSeconds = 10;

    // A connection to the named service (see ServicePath.h); connects on resume().
    static std::shared_ptr<Connection> makeForService(std::string serviceName,
                                                      std::shared_ptr<DispatchQueue> targetQueue = nullptr);
    // A connection to the anonymous listener that made `endpoint` (an endpoint object).
    // The peer's credentials are known at once.
    static std::shared_ptr<Connection> makeFromEndpoint(const XPCObject& endpoint,
                                                        std::shared_ptr<DispatchQueue> targetQueue = nullptr);
    // A connection for a peer a listener accepted (used by Listener).
    // `slot` is the peer's place in the process's budget, given back when its socket closes.
    static std::shared_ptr<Connection> makePeer(FileDescriptor socket, const PeerCredentials& credentials,
                                                std::string name, TransportBudget::PeerSlot slot = {});

    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The queue of events and (by default) replies; a serial queue of its own when none is set.
    void setTargetQueue(std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<DispatchQueue> targetQueue() const;
    void setEventHandler(EventHandler handler);
    // Once set (before resume()), each one-way message that carries no endpoint reaches `handler`
    // as its frame, undecoded, in order with the events and on the same queue; the event handler
    // no longer sees those. Messages that expect a reply or carry endpoints stay events. The
    // reading thread checks each frame in full (and lists its objects) before it is queued: a
    // malformed frame ends the connection as any does (logged, connectionInvalid) once the frames
    // before it are delivered. The handler may still throw XPCWireError (its own reading found
    // the frame malformed): the connection ends the same way and the frames after it are dropped.
    void setFrameHandler(FrameHandler handler);
    void setIndexedFrameHandler(IndexedFrameHandler handler);

    // The first resume() connects and starts delivery; suspend() and resume() pair up after that.
    void resume();
    void suspend();
    // Ends the connection: pending replies fail, the handler receives connectionInvalid last.
    // What is still queued is written if the socket takes it at once. A peer cancelled (or
    // dropped) before it was ever resumed is told it was refused: its side becomes invalid.
    void cancel();

    // Sends a dictionary without reply, from any thread; order is kept. Returns false when the
    // message is not sent: the connection is invalid, or the message is beyond the wire limits
    // (logged; the connection carries on). Throws std::invalid_argument for a message that is not
    // a dictionary.
    bool sendMessage(const XPCObject& message);
    // Sends a one-way message whose frame `writeFrame` appends to the buffer it is given (the
    // sending thread's own, kept between messages; the frame is then copied into the outgoing
    // buffer). It runs without the connection's lock. Returns false as sendMessage does, also
    // when `writeFrame` throws XPCWireError (the frame is beyond the limits);
    // std::invalid_argument when what it wrote is not a dictionary's frame. Whatever
    // `writeFrame` throws leaves nothing queued.
    bool sendMessageWrittenBy(const FrameWriter& writeFrame);
    // The same for a frame encoded already.
    bool sendMessageFrame(std::span<const std::uint8_t> frame);
    // Several frames encoded already, in order, for a sender that gathered them: queued under one
    // lock and written at once on the calling thread, so that the reactor is not woken for them
    // (it takes over only what the socket cannot take now). A frame beyond the wire limits is
    // left out (logged) and the others go; returns false then, or when the connection is invalid.
    // Throws std::invalid_argument, with nothing queued, when one is not a dictionary's frame.
    // With `hold` the frames wait for the next call without it (a sender handing one batch over
    // in parts), unless so much waits that it is written anyway; a call without it and with no
    // frames writes what waits.
    bool sendMessageFrames(std::span<const std::span<const std::uint8_t>> frames, bool hold = false);
    // Sends a dictionary and calls `handler` on `replyQueue` (the target queue when null) with
    // the reply or with the error that ended the wait.
    void sendMessageWithReply(const XPCObject& message, std::shared_ptr<DispatchQueue> replyQueue,
                              ReplyHandler handler);
    // Sends a request and waits for what ends it: the reply (a message event) or an error event.
    // Not from the transport's own thread (std::logic_error). Throws as sendMessageWithReply.
    Event sendMessageWithReplySync(const XPCObject& message);
    // Answers a request event that this connection delivered (event.expectsReply()).
    void sendReply(const Event& request, const XPCObject& reply);

    // The peer: known at creation for peers and endpoint connections, after connecting for a
    // named service; zeros before.
    PeerCredentials peerCredentials() const;
    pid_t processIdentifier() const { return peerCredentials().pid; }
    uid_t effectiveUserIdentifier() const { return peerCredentials().euid; }
    gid_t effectiveGroupIdentifier() const { return peerCredentials().egid; }
    std::int32_t auditSessionIdentifier() const { return peerCredentials().auditSessionIdentifier; }

    // The service name (also for peers of a named listener); empty for anonymous connections.
    const std::string& name() const { return name_; }
    bool isInvalid() const;
    // A connection to a named service whose service went away and that has not connected again
    // since (the next send does).
    bool isInterrupted() const;
    std::string description() const;

    void setOutgoingBufferLimit(std::size_t bytes);
    // Bytes of messages sent and not yet taken by the socket.
    std::size_t outgoingBytes() const;

    // Delivers terminationImminent to every resumed connection and listener of the process.
    static void announceTerminationImminent();

  private:
    enum class Origin { service, endpoint, peer };
    struct State;
    struct Link;
    struct SyncReply;
    struct ChargedFrame;

    Connection(Origin origin, std::string name);
    void onIOReady(IOReactor::Token token, std::uint32_t events) override;
    // Reads `link` holding its reading lock.
    void readFrom(const std::shared_ptr<Link>& link, bool peerHungUp);
    // Waits for a synchronous request's reply, reading the socket itself when nobody else does.
    Event awaitReply(SyncReply& waiter);
    // Who writes what was queued: this thread now, the reactor, or a later send (held: the
    // first parts of a batch).
    enum class Write { now, byReactor, held };
    // Requests and replies are written at once; one-way messages by the reactor or in batches.
    bool enqueue(std::unique_lock<std::mutex>& lock, OutgoingFrame frame, Write write = Write::now);
    // Queues the frame just appended to the outgoing buffer at `start`.
    bool enqueued(std::unique_lock<std::mutex>& lock, std::size_t start, std::vector<FileDescriptor> descriptors,
                  Write write);
    void dropMalformed(const std::string& what);
    // Checks a one-way message's payload before it is queued: std::invalid_argument when it is
    // not a dictionary's frame, false (logged) when it is beyond the limits.
    bool checkMessagePayload(std::span<const std::uint8_t> payload) const;
    // Connects to the named service with the lock released; false when the connection is over.
    bool connectService(std::unique_lock<std::mutex>& lock);
    void onFrameDeadline();
    // Writes what is queued as far as the socket takes it; the lock is released during each write.
    void flush(std::unique_lock<std::mutex>& lock);

    // All below run with state_->mutex held.
    bool connectEndpointLocked();
    void installLinkLocked(FileDescriptor socket, bool sayHello);
    void registerLinkLocked();
    void armFrameDeadlineLocked();
    void armLocked();
    void handleFrameLocked(ChargedFrame& frame);
    // Messages hold their charge to the budget until they are handled.
    void postMessageLocked(Event event, TransportBudget::Charge charge);
    void postFramesLocked(std::unique_ptr<FrameBatch> batch, TransportBudget::Charge charge);
    void flushPostsLocked();
    // Charges the budget with what the connection holds; `exact` also gives back what is held beyond.
    bool chargeLocked(bool exact);
    // Holds exactly what the connection holds (gives back what senders charged ahead).
    void holdExactLocked();
    void trackFrameLocked(bool inFrame, bool completedAny);
    void peerGoneLocked();
    void invalidateLocked();
    void failRepliesLocked(const Error& error);
    void closeSocketLocked();
    void refuseUnresumedPeerLocked();
    std::shared_ptr<DispatchQueue> targetQueueLocked();
    void inboundDelivered(std::size_t size);
    void releaseSelfIf(bool whenInterrupted);

    const std::string name_;
    std::unique_ptr<State> state_;
};

}  // namespace kestovar::xpc
