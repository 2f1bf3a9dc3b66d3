/*
 * Carries messages between the extension and one current peer. start opens the listener, whose
 * delegate calls arrive in shouldAccept; an accepted peer becomes the target of send, and its
 * messages go through deliver to the stored handler. Listener, peer and handler share one mutex,
 * held to swap or copy them, while cancelling, sending and the handler run outside it. The peer
 * callbacks hold this object weakly, so they do not keep it alive.
 */
#include "extension/modelsync/LowLevelXPCListener.h"

#include <span>
#include <vector>

#include "messaging/coder/XPCDecoder.h"

namespace kestovar {

// The instance is owned by a shared_ptr because weak_from_this(), used for the delegate and the
// peer callbacks, gives an empty pointer without such an owner.
LowLevelXPCListener& LowLevelXPCListener::shared() {
    // Never destroyed: peer queues may still reach it while the process exits.
    static auto* const instance = new std::shared_ptr<LowLevelXPCListener>(std::make_shared<LowLevelXPCListener>());
    return **instance;
}

LowLevelXPCListener::~LowLevelXPCListener() {
    if (listener_) listener_->cancel();
    if (connection_) connection_->xpcConnection->cancel();
}

void LowLevelXPCListener::start(Handler handler) {
    auto listener = LLXPCListener::make();
    // Set before resume(), as is listener_ below, so that the first peer finds both in place.
    listener->setDelegate(weak_from_this());
    std::shared_ptr<LLXPCListener> previous;
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        previous = std::exchange(listener_, listener);
    }
    // A second start replaces the listener. The old one loses its delegate first, so its
    // cancellation has nobody here to report to; the current peer stays connected.
    if (previous) {
        previous->setDelegate({});
        previous->cancel();
    }
    log_.info("Low-level listener started");
    listener->resume();
}

void LowLevelXPCListener::stop() {
    std::shared_ptr<LLXPCListener> listener;
    std::shared_ptr<LLXPCConnection> connection;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
        connection = std::move(connection_);
        listener_.reset();
        connection_.reset();
    }
    if (listener) {
        listener->cancel();
        listener->setDelegate({});
    }
    // connection_ is already empty, so an invalidation that follows this cancel matches nothing in
    // peerLost and the peer is not cancelled a second time.
    if (connection) connection->xpcConnection->cancel();
    log_.info("Low-level listener stopped");
}

bool LowLevelXPCListener::isStarted() const {
    std::lock_guard lock(mutex_);
    return listener_ != nullptr;
}

std::shared_ptr<LLXPCConnection> LowLevelXPCListener::currentPeer() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

std::shared_ptr<LLXPCListenerEndpoint> LowLevelXPCListener::makeEndpoint() {
    std::shared_ptr<LLXPCListener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    return listener ? listener->makeEndpoint() : nullptr;
}

bool LowLevelXPCListener::shouldAccept(const std::shared_ptr<LLXPCConnection>& connection) {
    log_.info("New incoming connection {}", connection->xpcConnection->description());
    const std::weak_ptr<LowLevelXPCListener> weakSelf = weak_from_this();
    // Weakly: the connection's event handler holds the peer, which holds these.
    const std::weak_ptr<LLXPCConnection> weakPeer = connection;
    connection->interruptionHandler = [weakSelf, weakPeer] {
        if (auto self = weakSelf.lock()) self->peerLost(weakPeer, "interrupted");
    };
    connection->invalidationHandler = [weakSelf, weakPeer] {
        if (auto self = weakSelf.lock()) self->peerLost(weakPeer, "invalidated");
    };
    connection->messageHandler = [weakSelf](XPCType, const XPCObject& message) {
        if (auto self = weakSelf.lock()) self->deliver(message);
    };
    {
        // The peer before stays open until its other end closes it.
        std::lock_guard lock(mutex_);
        connection_ = connection;
    }
    // Comes last because messages may arrive once the connection runs: by then the callbacks are
    // set and send can find the peer.
    connection->xpcConnection->resume();
    return true;
}

void LowLevelXPCListener::peerLost(const std::weak_ptr<LLXPCConnection>& peer, const char* what) {
    const auto lost = peer.lock();
    std::shared_ptr<LLXPCConnection> forgotten;
    {
        std::lock_guard lock(mutex_);
        if (lost && connection_ == lost) forgotten = std::exchange(connection_, nullptr);
    }
    const std::string description = lost ? lost->description() : std::string("(none)");
    if (forgotten) {
        log_.error("Connection {}: {}", what, description);
        forgotten->xpcConnection->cancel();
    } else {
        log_.error("Connection {}: {} (a replaced peer; the current one stays)", what, description);
    }
}

void LowLevelXPCListener::deliver(const XPCObject& message) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the call below runs without the lock: the handler may then use send or
        // stop, which take the same non-recursive mutex.
        handler = handler_;
    }
    try {
        auto update = XPCDecoder::decode<SerializedUpdate>(message);
        if (handler) handler(std::move(update));
    } catch (const std::exception& error) {
        log_.error("Exception while decoding message: {}", error.what());
        log_.error("TypeName: {} Description: {}", xpcTypeName(message.type()), message.description());
    }
}

void LowLevelXPCListener::send(const EncodedUpdates& updates, bool more) {
    const auto peer = currentPeer();
    if (!peer) return;
    // One hand-over for the whole batch, written on this thread: no wake-up of the
    // connection's writer per change.
    std::vector<std::span<const std::uint8_t>> frames;
    frames.reserve(updates.size());
    // The spans point into updates without copying the bytes, so updates must stay unchanged until
    // sendMessageFrames returns.
    for (const auto& update : updates) frames.emplace_back(update.encoded);
    peer->xpcConnection->sendMessageFrames(frames, more);
}

}  // namespace kestovar
