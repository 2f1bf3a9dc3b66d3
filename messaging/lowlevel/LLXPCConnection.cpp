/*
 * Wraps a transport connection so that its events and indexed frames arrive on a queue of its own
 * and are passed to whichever handlers the owner has set. Creation reads the credentials, then
 * sets the queue, then installs both callbacks, and leaves resuming to the owner. A handler left
 * empty means that its events are dropped.
 */
#include "messaging/lowlevel/LLXPCConnection.h"

namespace kestovar {

std::string LLXPCConnection::queueLabel(pid_t pid) {
    return "local.kestovar.LowLevelXPC.connectionQueue-peer-" + std::to_string(pid);
}

LLXPCConnection::LLXPCConnection(std::shared_ptr<xpc::Connection> connection,
                                 const xpc::PeerCredentials& credentials)
    : xpcConnection(std::move(connection)),
      queue(DispatchQueue::make(queueLabel(credentials.pid))),
      auditSessionIdentifier(credentials.auditSessionIdentifier),
      processIdentifier(credentials.pid),
      effectiveUserIdentifier(credentials.euid),
      effectiveGroupIdentifier(credentials.egid) {}

std::shared_ptr<LLXPCConnection> LLXPCConnection::make(std::shared_ptr<xpc::Connection> connection) {
    // Read first, as the pointer is moved into the wrapper on the next line.
    const xpc::PeerCredentials credentials = connection->peerCredentials();
    std::shared_ptr<LLXPCConnection> wrapper(new LLXPCConnection(std::move(connection), credentials));
    wrapper->xpcConnection->setTargetQueue(wrapper->queue);
    // Held strongly: the wrapper lasts as long as its connection delivers events; the
    // connection lets go of the handler once it is invalid.
    wrapper->xpcConnection->setEventHandler([wrapper](const xpc::Event& event) { wrapper->handle(event); });
    wrapper->xpcConnection->setIndexedFrameHandler(
        [wrapper](const XPCIndexedFrame& frame) { wrapper->handleFrame(frame); });
    return wrapper;
}

// Both installed callbacks own the wrapper, so this runs only after the connection has let go of
// them, or if they were never installed.
LLXPCConnection::~LLXPCConnection() {
    xpcConnection->cancel();
}

std::string LLXPCConnection::description() const {
    return xpcConnection->description();
}

void LLXPCConnection::handle(const xpc::Event& event) {
    if (event.is(xpc::Error::connectionInterrupted())) {
        // Calling an empty std::function throws, hence the test before each handler.
        if (interruptionHandler) interruptionHandler();
    } else if (event.is(xpc::Error::connectionInvalid())) {
        if (invalidationHandler) invalidationHandler();
    } else if (event.isMessage()) {
        if (messageHandler) messageHandler(event.message().type(), event.message());
    }
    // Other errors (termination imminent) reach no handler.
}

void LLXPCConnection::handleFrame(const XPCIndexedFrame& frame) {
    if (frameHandler) {
        frameHandler(frame);
    } else if (messageHandler) {
        // Without a frame handler the frame is decoded into an object, so messageHandler gets the
        // same form as from handle(). With neither set, it is dropped undecoded.
        const XPCObject message = decodeXPCFrame(frame.bytes);
        messageHandler(message.type(), message);
    }
}

}  // namespace kestovar
