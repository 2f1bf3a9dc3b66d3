/*
 * Wraps a platform listener and passes its events to a delegate. Events arrive through the handler
 * set in `make`: errors are logged, and each new peer is wrapped and offered to the delegate,
 * which is held weakly. A listener starts with `make`, then `setDelegate`, then `resume`; peers
 * arriving without a delegate are cancelled.
 */
#include "extension/modelsync/LLXPCListener.h"

#include "platform/log/OutsideText.h"

namespace kestovar {

std::shared_ptr<LLXPCListener> LLXPCListener::make(std::optional<std::string> name) {
    auto queue = DispatchQueue::make(queueLabel);
    auto connection = name ? xpc::Listener::makeNamed(*name, queue) : xpc::Listener::makeAnonymous(queue);
    std::shared_ptr<LLXPCListener> listener(new LLXPCListener(std::move(queue), std::move(connection)));
    // Set here and not in the constructor, since `weak_from_this` needs an owning pointer first. A
    // strong capture would form a cycle with the connection, and the destructor that cancels it
    // would not run.
    listener->xpcConnection_->setEventHandler([weak = listener->weak_from_this()](const xpc::Event& event) {
        if (auto self = weak.lock()) self->handle(event);
    });
    return listener;
}

LLXPCListener::LLXPCListener(std::shared_ptr<DispatchQueue> queue, std::shared_ptr<xpc::Listener> connection)
    : queue_(std::move(queue)), xpcConnection_(std::move(connection)) {}

LLXPCListener::~LLXPCListener() { xpcConnection_->cancel(); }

void LLXPCListener::setDelegate(std::weak_ptr<LLXPCListenerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void LLXPCListener::resume() {
    log_.info("Connection resume");
    xpcConnection_->resume();
}

void LLXPCListener::cancel() { xpcConnection_->cancel(); }

std::shared_ptr<LLXPCListenerEndpoint> LLXPCListener::makeEndpoint() {
    return std::make_shared<LLXPCListenerEndpoint>(xpcConnection_->makeEndpoint());
}

void LLXPCListener::handle(const xpc::Event& event) {
    if (event.isError()) {
        const std::string& error = event.error().description();
        if (event.is(xpc::Error::terminationImminent()))
            log_.error("Connection termination imminent, error={}", error);
        else if (event.is(xpc::Error::connectionInvalid()))
            log_.error("Listening connection invalidated, error={}", error);
        else if (event.is(xpc::Error::connectionInterrupted()))
            log_.error("Listening connection interrupted, error={}", error);
        return;
    }
    if (!event.isConnection()) return;
    auto connection = LLXPCConnection::make(event.connection());
    std::shared_ptr<LLXPCListenerDelegate> delegate;
    {
        // The lock covers just the reading of the pointer. The delegate is called outside it, so
        // it may call `setDelegate` without a deadlock, and the local strong pointer keeps it
        // alive meanwhile.
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    if (delegate && delegate->shouldAccept(connection)) {
        const std::string& name = connection->xpcConnection->name();
        log_.info("New incoming connection named {} from pid {}", outside(name.empty() ? "---" : name),
                  connection->processIdentifier);
    } else {
        log_.info("Connection refused by delegate or no delegate set");
        connection->xpcConnection->cancel();
    }
}

}  // namespace kestovar
