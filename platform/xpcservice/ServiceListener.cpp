/*
 * Turns the connections that a low-level listener reports into service connections and offers each
 * to a delegate, which accepts or refuses it. Events arrive on the listener's own queue. The mutex
 * guards only the delegate pointer, which is weak, so the delegate's owner must keep it alive.
 */
#include "platform/xpcservice/ServiceListener.h"

#include "platform/log/Log.h"

namespace kestovar::xpc {

ServiceListener::ServiceListener(std::shared_ptr<Listener> listener, std::string queueLabel)
    : listener_(std::move(listener)), queue_(DispatchQueue::make(std::move(queueLabel))) {
    listener_->setTargetQueue(queue_);
}

std::shared_ptr<ServiceListener> ServiceListener::makeForService(std::string serviceName) {
    std::string label = "local.kestovar.xpc.service-listener." + serviceName;
    std::shared_ptr<ServiceListener> l(
        new ServiceListener(Listener::makeNamed(std::move(serviceName)), label));
    // Needs the shared_ptr made above, as install() calls shared_from_this().
    l->install();
    return l;
}

std::shared_ptr<ServiceListener> ServiceListener::makeAnonymous() {
    std::shared_ptr<ServiceListener> l(
        new ServiceListener(Listener::makeAnonymous(), "local.kestovar.xpc.service-listener.anonymous"));
    l->install();
    return l;
}

ServiceListener::~ServiceListener() {
    listener_->cancel();
}

void ServiceListener::install() {
    // Weak, so that the stored handler does not keep this object alive; events after its end are
    // ignored.
    std::weak_ptr<ServiceListener> weak = shared_from_this();
    listener_->setEventHandler([weak](const Event& event) {
        if (auto self = weak.lock()) self->handleEvent(event);
    });
}

void ServiceListener::setDelegate(std::weak_ptr<ServiceListenerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void ServiceListener::handleEvent(const Event& event) {
    if (event.isError()) {
        if (event.is(Error::connectionInvalid()))
            Logger("XPCService")
                .notice("Listener for {} stopped", serviceName().empty() ? "(anonymous)" : serviceName());
        return;
    }
    if (!event.isConnection()) return;
    auto connection = ServiceConnection::makeForPeer(event.connection());
    std::shared_ptr<ServiceListenerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The strong reference keeps the delegate alive during the call below, which runs unlocked
        // so that it may call setDelegate().
        delegate = delegate_.lock();
    }
    // The connection is handed over not yet resumed. Only the local pointer holds it here, so a
    // delegate that accepts must resume it or keep a reference; otherwise it is destroyed and
    // cancelled on return. Without a delegate, connections are refused.
    if (!delegate || !delegate->shouldAcceptNewConnection(*this, connection)) {
        Logger("XPCService").notice("Connection from pid {} not accepted", connection->processIdentifier());
        connection->invalidate();
    }
}

}  // namespace kestovar::xpc
