#pragma once
// A service connection: remote calls on top of a low-level connection, in the
// manner of the platform's higher-level connection. Each side may export an
// object (the methods of its exported interface) and call the other side's
// through a RemoteProxy (checked against the remote interface).
//
// Every service connection has its own serial queue: incoming calls, replies,
// error handlers and the interruption and invalidation handlers all run there.
//
// - A connection to a named service is interrupted when the service goes
//   away: pending calls fail with connectionInterrupted, the interruption
//   handler runs, and the next call connects again.
// - The invalidation handler runs once, when the connection is over (invalidate(),
//   the peer gone for good, the service unreachable or refusing). Pending calls
//   fail with connectionInvalid; later calls fail at once. The exported object and
//   the handlers are then released.
// - Once resumed, a connection keeps itself alive until it is invalidated (or
//   interrupted and dropped by its owner).
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/xpcconnection/Connection.h"
#include "platform/xpcservice/ExportedObject.h"
#include "platform/xpcservice/Interface.h"
#include "platform/xpcservice/PendingCalls.h"
#include "platform/xpcservice/RemoteProxy.h"

namespace kestovar::xpc {

class ServiceConnection : public std::enable_shared_from_this<ServiceConnection> {
  public:
    static std::shared_ptr<ServiceConnection> makeForService(std::string serviceName);
    static std::shared_ptr<ServiceConnection> makeFromEndpoint(const XPCObject& endpoint);
    // Wraps a connection a listener accepted (used by ServiceListener).
    static std::shared_ptr<ServiceConnection> makeForPeer(std::shared_ptr<Connection> peer);
    ~ServiceConnection();
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    // Set these before resume().
    void setRemoteObjectInterface(Interface interface);
    void setExportedInterface(Interface interface);
    void setExportedObject(std::shared_ptr<ExportedObject> object);
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);
    // Calls of proxies made without their own timeout end with timedOut after this long; none by default.
    void setReplyTimeout(std::optional<double> seconds);
    // The clock of the timeouts; the process clock by default.
    void setClock(std::shared_ptr<Clock> clock);

    void resume();
    void suspend();
    void invalidate();
    // Interrupted and not connected again since: a call made after the interruption handler was
    // queued connects again, and then the connection is live although its interruption is still
    // being reported.
    bool isInterrupted() const { return connection_->isInterrupted(); }

    RemoteProxy remoteObjectProxyWithErrorHandler(RemoteProxy::ErrorHandler handler);

    pid_t processIdentifier() const { return connection_->processIdentifier(); }
    uid_t effectiveUserIdentifier() const { return connection_->effectiveUserIdentifier(); }
    gid_t effectiveGroupIdentifier() const { return connection_->effectiveGroupIdentifier(); }
    std::int32_t auditSessionIdentifier() const { return connection_->auditSessionIdentifier(); }
    // The named service (also on the service's side); empty for anonymous connections.
    const std::string& serviceName() const { return connection_->name(); }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    std::string description() const;

    // The connection whose incoming call the calling thread runs; null outside a call.
    static std::shared_ptr<ServiceConnection> current();

  private:
    friend class RemoteProxy;
    ServiceConnection(std::shared_ptr<Connection> connection, std::string queueLabel);
    void install();
    void handleEvent(const Event& event);
    void handleCall(const Event& event);
    void handleInterruption();
    void handleInvalidation();
    void send(std::string_view method, const XPCObject& arguments, RemoteProxy::ReplyHandler reply,
              const RemoteProxy::ErrorHandler& errorHandler, std::optional<double> timeout);
    void retain();

    const std::shared_ptr<Connection> connection_;
    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<PendingCalls> calls_ = std::make_shared<PendingCalls>();

    mutable std::mutex mutex_;
    Interface remoteInterface_;
    Interface exportedInterface_;
    std::shared_ptr<ExportedObject> exportedObject_;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
    std::optional<double> replyTimeout_;
    std::shared_ptr<Clock> clock_;
    bool resumed_ = false;
    bool invalidated_ = false;
    std::shared_ptr<ServiceConnection> selfRetain_;
};

}  // namespace kestovar::xpc
