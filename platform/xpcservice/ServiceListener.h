#pragma once
// The service side: a listener whose delegate decides on every new connection.
// The delegate is asked on the listener's queue; to accept, it sets the
// connection's exported interface and object and its handlers, resumes it and
// answers true. A connection it refuses (or that finds no delegate) is
// invalidated. Peers must pass the listener's peer check first (see
// xpc::Listener: by default root and the listener's own user for a named
// service, anyone holding an endpoint for an anonymous one).
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpcconnection/Listener.h"
#include "platform/xpcservice/ServiceConnection.h"

namespace kestovar::xpc {

class ServiceListener;

class ServiceListenerDelegate {
  public:
    virtual ~ServiceListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(ServiceListener& listener,
                                           const std::shared_ptr<ServiceConnection>& connection) = 0;
};

class ServiceListener : public std::enable_shared_from_this<ServiceListener> {
  public:
    static std::shared_ptr<ServiceListener> makeForService(std::string serviceName);
    static std::shared_ptr<ServiceListener> makeAnonymous();
    // Stops listening (as invalidate()).
    ~ServiceListener();
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    // Held weakly, as the platform holds its listeners' delegates.
    void setDelegate(std::weak_ptr<ServiceListenerDelegate> delegate);
    void setPeerCheck(PeerCheck check) { listener_->setPeerCheck(std::move(check)); }
    void setAllowedUser(uid_t user) { listener_->setAllowedUser(user); }

    void resume() { listener_->resume(); }
    void suspend() { listener_->suspend(); }
    // Stops listening; connections already accepted stay.
    void invalidate() { listener_->cancel(); }

    // Anonymous listeners: an endpoint to hand to a peer (ServiceConnection::makeFromEndpoint).
    XPCObject makeEndpoint() { return listener_->makeEndpoint(); }

    // Why it could not start listening; nothing while it could (see xpc::Listener).
    std::optional<std::string> whyNotListening() const { return listener_->whyNotListening(); }

    const std::string& serviceName() const { return listener_->name(); }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    std::string description() const { return listener_->description(); }

  private:
    ServiceListener(std::shared_ptr<Listener> listener, std::string queueLabel);
    void install();
    void handleEvent(const Event& event);

    const std::shared_ptr<Listener> listener_;
    const std::shared_ptr<DispatchQueue> queue_;
    std::mutex mutex_;
    std::weak_ptr<ServiceListenerDelegate> delegate_;
};

}  // namespace kestovar::xpc
