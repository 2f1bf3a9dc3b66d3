#pragma once
// One low-level connection of the model-sync channel with its own serial
// queue, the peer's credentials (read once, at creation) and three handlers.
// The extension wraps every peer its anonymous listener accepts; the
// application wraps its connection to the extension.
//
// The owner sets the handlers, then resumes xpcConnection. Senders use
// xpcConnection->sendMessage() for objects (those carrying endpoints), and
// sendEncoded() for values that carry none, such as model-sync envelopes: those
// are encoded straight into the connection's outgoing buffer. The event handler holds the wrapper,
// so it lives until its connection is invalid; destroying it cancels the
// connection.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "messaging/coder/XPCFrameEncoder.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpc/XPCObject.h"
#include "platform/xpcconnection/Connection.h"

namespace kestovar {

class LLXPCConnection : public std::enable_shared_from_this<LLXPCConnection> {
  public:
    using Handler = std::function<void()>;
    // Receives every event that is not an error: its XPC type and the message.
    using MessageHandler = std::function<void(XPCType type, const XPCObject& event)>;
    // Receives a one-way message that carries no endpoint as its frame, checked and indexed by the
    // thread that read it (XPCFrameDecoder reads it); throws XPCWireError for a malformed frame,
    // which ends the connection.
    using FrameHandler = std::function<void(const XPCIndexedFrame& frame)>;

    // Takes a connection that is not resumed yet: reads the peer's credentials, makes the queue
    // "local.kestovar.LowLevelXPC.connectionQueue-peer-<pid>" its target queue and installs the
    // event handler. Does not resume it.
    static std::shared_ptr<LLXPCConnection> make(std::shared_ptr<xpc::Connection> connection);
    ~LLXPCConnection();
    LLXPCConnection(const LLXPCConnection&) = delete;
    LLXPCConnection& operator=(const LLXPCConnection&) = delete;

    // "local.kestovar.LowLevelXPC.connectionQueue-peer-" followed by the pid.
    static std::string queueLabel(pid_t pid);

    const std::shared_ptr<xpc::Connection> xpcConnection;
    const std::shared_ptr<DispatchQueue> queue;

    // Set by the owner before it resumes the connection, not changed afterwards.
    Handler interruptionHandler;
    Handler invalidationHandler;
    MessageHandler messageHandler;
    // When set, one-way messages without endpoints reach this instead of messageHandler.
    FrameHandler frameHandler;

    // Sends `value` as a one-way message, encoded by this thread's frame encoder straight into the
    // connection's outgoing buffer: no object tree. For values without endpoints. Returns false
    // when it is not sent (see xpc::Connection::sendMessageWrittenBy); throws the value's
    // EncodingError.
    template <class T>
    bool sendEncoded(const T& value) {
        return xpcConnection->sendMessageWrittenBy([&value](std::vector<std::uint8_t>& out) {
            withThreadCoder<XPCFrameEncoder>(XPCWireLimits{},
                                             [&](XPCFrameEncoder& encoder) { encoder.append(out, value); });
        });
    }

    const std::int32_t auditSessionIdentifier;
    const std::int32_t processIdentifier;
    const std::uint32_t effectiveUserIdentifier;
    const std::uint32_t effectiveGroupIdentifier;

    // The connection's own description.
    std::string description() const;

  private:
    LLXPCConnection(std::shared_ptr<xpc::Connection> connection, const xpc::PeerCredentials& credentials);
    void handle(const xpc::Event& event);
    void handleFrame(const XPCIndexedFrame& frame);
};

}  // namespace kestovar
