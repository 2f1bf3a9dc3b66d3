/*
 * Runs remote calls in both directions over one low-level connection, whose events arrive on the
 * connection's own queue. Incoming messages are checked against the exported interface and passed
 * to the exported object. Outgoing calls are checked against the remote interface, registered in
 * the pending calls and ended by a reply, an error event or a timeout. The mutex guards the
 * settings and the lifetime flags; handlers and implementations run without it, so they may call
 * back into the connection. Interfaces, handlers and the exported object are to be set before
 * resume().
 */
#include "platform/xpcservice/ServiceConnection.h"

#include <fmt/format.h>

#include <stdexcept>

#include "platform/log/Log.h"
#include "platform/xpcservice/CallMessage.h"

namespace kestovar::xpc {

namespace {

const Logger& serviceConnectionLog() {
    static const auto& log = *new Logger("XPCService");  // never destroyed: used by I/O threads during exit
    return log;
}

// A plain pointer is enough: it is set only while handleCall() runs, and the event handler holds a
// reference for that time.
thread_local ServiceConnection* currentConnection = nullptr;

// Marks the connection whose call the thread runs, for ServiceConnection::current().
class CurrentCall {
  public:
    explicit CurrentCall(ServiceConnection* connection) : previous_(currentConnection) {
        currentConnection = connection;
    }
    // Puts back the earlier value instead of null, so a nested call leaves the outer one current,
    // and does so even when the implementation throws.
    ~CurrentCall() { currentConnection = previous_; }

  private:
    ServiceConnection* previous_;
};

// Any event other than an interruption counts as connectionInvalid.
ServiceError connectionError(const Event& event, const std::string& method) {
    return ServiceError(event.is(Error::connectionInterrupted()) ? ServiceError::Code::connectionInterrupted
                                                                 : ServiceError::Code::connectionInvalid,
                        method);
}

}  // namespace

ServiceConnection::ServiceConnection(std::shared_ptr<Connection> connection, std::string queueLabel)
    : connection_(std::move(connection)), queue_(DispatchQueue::make(std::move(queueLabel))) {
    connection_->setTargetQueue(queue_);
}

std::shared_ptr<ServiceConnection> ServiceConnection::makeForService(std::string serviceName) {
    // Built first, because the name is moved away below.
    std::string label = "local.kestovar.xpc.service." + serviceName;
    std::shared_ptr<ServiceConnection> c(
        new ServiceConnection(Connection::makeForService(std::move(serviceName)), std::move(label)));
    // Cannot be done in the constructor: shared_from_this() works only once a shared_ptr owns the
    // object.
    c->install();
    return c;
}

std::shared_ptr<ServiceConnection> ServiceConnection::makeFromEndpoint(const XPCObject& endpoint) {
    std::shared_ptr<ServiceConnection> c(
        new ServiceConnection(Connection::makeFromEndpoint(endpoint), "local.kestovar.xpc.service.endpoint"));
    c->install();
    return c;
}

std::shared_ptr<ServiceConnection> ServiceConnection::makeForPeer(std::shared_ptr<Connection> peer) {
    std::string label = "local.kestovar.xpc.service.peer-" + std::to_string(peer->processIdentifier());
    std::shared_ptr<ServiceConnection> c(new ServiceConnection(std::move(peer), std::move(label)));
    c->install();
    return c;
}

void ServiceConnection::install() {
    // The connection stores this handler and this object owns the connection, so a strong capture
    // would be a cycle that is never broken.
    std::weak_ptr<ServiceConnection> weak = shared_from_this();
    connection_->setEventHandler([weak](const Event& event) {
        if (auto self = weak.lock()) self->handleEvent(event);
    });
}

ServiceConnection::~ServiceConnection() {
    connection_->cancel();
}

void ServiceConnection::setRemoteObjectInterface(Interface interface) {
    std::lock_guard lock(mutex_);
    remoteInterface_ = std::move(interface);
}

void ServiceConnection::setExportedInterface(Interface interface) {
    std::lock_guard lock(mutex_);
    exportedInterface_ = std::move(interface);
}

void ServiceConnection::setExportedObject(std::shared_ptr<ExportedObject> object) {
    std::lock_guard lock(mutex_);
    exportedObject_ = std::move(object);
}

void ServiceConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    interruptionHandler_ = std::move(handler);
}

void ServiceConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
}

void ServiceConnection::setReplyTimeout(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    replyTimeout_ = seconds;
}

void ServiceConnection::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void ServiceConnection::resume() {
    {
        std::lock_guard lock(mutex_);
        // A deliberate cycle that keeps a resumed connection alive without an owner.
        // handleInterruption() and handleInvalidation() break it. A second resume() does not take
        // it again; after an interruption, retain() does so on the next call.
        if (!resumed_ && !invalidated_) selfRetain_ = shared_from_this();
        resumed_ = true;
    }
    connection_->resume();
}

void ServiceConnection::suspend() {
    connection_->suspend();
}

void ServiceConnection::invalidate() {
    // The queued block below owns a reference, so the connection lives until its invalidation is
    // reported. Should an event report it too, handleInvalidation() ignores the second one.
    bool resumed;
    {
        std::lock_guard lock(mutex_);
        resumed = resumed_;
    }
    connection_->cancel();
    // A connection never resumed delivers no events: the invalidation is ours to report.
    if (!resumed) queue_->async([self = shared_from_this()] { self->handleInvalidation(); });
}

RemoteProxy ServiceConnection::remoteObjectProxyWithErrorHandler(RemoteProxy::ErrorHandler handler) {
    return RemoteProxy(shared_from_this(), std::move(handler), std::nullopt);
}

std::string ServiceConnection::description() const {
    return fmt::format("<ServiceConnection: {} {{ service = {}, peer pid = {}, euid = {} }}>",
                       static_cast<const void*>(this), serviceName().empty() ? "(anonymous)" : serviceName(),
                       processIdentifier(), effectiveUserIdentifier());
}

std::shared_ptr<ServiceConnection> ServiceConnection::current() {
    return currentConnection ? currentConnection->shared_from_this() : nullptr;
}

void ServiceConnection::retain() {
    std::lock_guard lock(mutex_);
    // Restores the self-reference that an interruption dropped. Before resume() or after
    // invalidation it takes none, as nothing would be there to release it.
    if (resumed_ && !invalidated_ && !selfRetain_) selfRetain_ = shared_from_this();
}

// ---------------------------------------------------------------------------------------------
// On the connection's queue

void ServiceConnection::handleEvent(const Event& event) {
    if (event.isMessage()) {
        handleCall(event);
    } else if (event.is(Error::connectionInterrupted())) {
        handleInterruption();
    } else if (event.is(Error::connectionInvalid())) {
        handleInvalidation();
    }
}

// Checks run from the general to the particular: a readable call, a declared method, agreement on
// the reply, the argument's type, an implementation. The first that fails decides the error the
// caller gets.
void ServiceConnection::handleCall(const Event& event) {
    std::shared_ptr<ExportedObject> object;
    Interface exported;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the implementation runs unlocked and the object stays alive through the
        // call even if it is replaced meanwhile.
        object = exportedObject_;
        exported = exportedInterface_;
    }
    auto refuse = [&](const ServiceError& error) {
        serviceConnectionLog().error("Refusing a call from pid {}: {}", processIdentifier(), error.description());
        // A caller that expects no reply is not told; the refusal is then only logged.
        if (event.expectsReply()) connection_->sendReply(event, encodeErrorReply(error));
    };
    auto call = decodeCall(event.message());
    if (!call) return refuse(ServiceError(ServiceError::Code::methodNotFound, "not a call"));
    const Method* method = exported.method(call->method);
    if (!method) return refuse(ServiceError(ServiceError::Code::methodNotFound, call->method));
    // Both directions are refused: a method with a reply called without one, and a method without
    // reply called by a peer that waits for one.
    if (method->hasReply != event.expectsReply())
        return refuse(
            ServiceError(ServiceError::Code::invalidArguments, call->method + ": reply expected or not"));
    if (!method->acceptsArgument(call->arguments))
        return refuse(ServiceError(
            ServiceError::Code::invalidArguments,
            call->method + ": argument of type " + std::string(xpcTypeName(call->arguments.type()))));
    const ExportedObject::Implementation* implementation =
        object ? object->implementation(call->method) : nullptr;
    // Also reached when no object is exported, or when the interface declares a method that the
    // object does not implement.
    if (!implementation) return refuse(ServiceError(ServiceError::Code::methodNotFound, call->method));

    // The implementation may keep the reply and answer after this function has returned; current()
    // no longer names this connection by then.
    Reply reply = event.expectsReply() ? Reply(connection_, event, *method) : Reply();
    CurrentCall current(this);
    (*implementation)(call->arguments, std::move(reply));
}

void ServiceConnection::handleInterruption() {
    // Pending calls fail before the interruption handler runs, so that handler finds the old calls
    // already ended.
    calls_->failAll(ServiceError(ServiceError::Code::connectionInterrupted));
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = interruptionHandler_;
    }
    if (handler) handler();
    // Until the next call, nothing needs this connection but its owner.
    std::shared_ptr<ServiceConnection> retained;
    // Locals are destroyed in reverse order, so the mutex is unlocked before the self-reference is
    // released. The caller holds its own reference, which keeps the object alive to the end of
    // this function.
    std::lock_guard lock(mutex_);
    retained = std::move(selfRetain_);
}

void ServiceConnection::handleInvalidation() {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
        // Set before any handler runs, so a call made from one of them takes no new self-reference
        // in retain().
        invalidated_ = true;
    }
    calls_->failAll(ServiceError(ServiceError::Code::connectionInvalid));
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = std::move(invalidationHandler_);
        // A moved-from std::function has an unspecified value; this makes it empty for certain.
        invalidationHandler_ = nullptr;
    }
    if (handler) handler();
    // What the handlers and the exported object hold goes now, outside the lock.
    std::shared_ptr<ExportedObject> object;
    std::function<void()> interruption;
    std::shared_ptr<ServiceConnection> retained;
    // Taken after the three locals are declared, so it is released before they are destroyed.
    // Their destructors may run foreign code that calls a setter here, which would deadlock on a
    // held mutex.
    std::lock_guard lock(mutex_);
    object = std::move(exportedObject_);
    interruption = std::move(interruptionHandler_);
    retained = std::move(selfRetain_);
}

// ---------------------------------------------------------------------------------------------
// Calls

void ServiceConnection::send(std::string_view methodName, const XPCObject& arguments,
                             RemoteProxy::ReplyHandler reply, const RemoteProxy::ErrorHandler& errorHandler,
                             std::optional<double> timeout) {
    Interface remote;
    std::shared_ptr<Clock> clock;
    {
        std::lock_guard lock(mutex_);
        remote = remoteInterface_;
        clock = clock_;
        // The proxy's own timeout wins. With 5 on the connection, a proxy made by withTimeout(2)
        // waits 2 seconds and a plain one 5; with neither set, no timer is started.
        if (!timeout) timeout = replyTimeout_;
    }
    const Method* method = remote.method(methodName);
    if (!method)
        throw std::invalid_argument(fmt::format("Interface {} has no method {}", remote.name(), methodName));
    if (!method->acceptsArgument(arguments))
        throw std::invalid_argument(
            fmt::format("Method {} takes no argument of type {}", methodName, xpcTypeName(arguments.type())));
    // Catches both mistakes: a handler for a method without reply, and none for a method that has
    // one.
    if (static_cast<bool>(reply) != method->hasReply)
        throw std::invalid_argument(fmt::format("Method {} {}", methodName,
                                                method->hasReply ? "needs a reply handler" : "has no reply"));

    // Misuse has been thrown by now, before a self-reference is taken or a pending call
    // registered.
    const XPCObject message = encodeCall(methodName, arguments);
    const std::string name(methodName);
    retain();
    // What the caller cannot be blamed for (the wire's limits) ends the call as an error, never
    // as an exception: many callers return nothing and have nowhere to catch it.
    auto failLater = [this, &errorHandler, &name](ServiceError::Code code) {
        // Captures copies, because the block runs after send() has returned and its references are
        // gone. Queuing also keeps the error handler from running inside the caller's own call.
        queue_->async([errorHandler, error = ServiceError(code, name)] {
            if (errorHandler) errorHandler(error);
        });
    };
    if (!method->hasReply) {
        if (connection_->isInvalid()) return failLater(ServiceError::Code::connectionInvalid);
        // A failed send is told apart by the state of the connection: if it is not invalid, the
        // message itself was too large.
        if (!connection_->sendMessage(message))
            failLater(connection_->isInvalid() ? ServiceError::Code::connectionInvalid
                                               : ServiceError::Code::messageTooLarge);
        return;
    }

    // Registered before sending, since the reply may arrive on the queue before the send returns
    // and would then find no call to end.
    const std::uint64_t id = calls_->add(*method, std::move(reply), errorHandler);
    try {
        // Captures the pending calls and not this object, so waiting for a reply does not by
        // itself keep the connection alive.
        connection_->sendMessageWithReply(message, queue_, [calls = calls_, id, name](const Event& event) {
            if (event.isMessage()) {
                calls->complete(id, event.message());
            } else {
                calls->fail(id, connectionError(event, name));
            }
        });
    } catch (const XPCWireError& e) {
        serviceConnectionLog().error("Not sending {}: {}", name, e.what());
        std::weak_ptr<PendingCalls> weakCalls = calls_;
        queue_->async([weakCalls, id, name] {
            if (auto calls = weakCalls.lock()) calls->fail(id, ServiceError(ServiceError::Code::messageTooLarge, name));
        });
        return;
    } catch (...) {
        // The caller learns of this failure by the exception, so the handlers must not run as
        // well.
        calls_->remove(id);
        throw;
    }
    if (timeout) {
        // The timer is not cancelled when a reply comes first. If call 7 has a timeout of 2
        // seconds and is answered after 1, fail(7) finds nothing at 2 and does nothing. The weak
        // pointer keeps a long timer from holding the pending calls.
        std::weak_ptr<PendingCalls> weakCalls = calls_;
        queue_->asyncAfter(
            *timeout,
            [weakCalls, id, name] {
                if (auto calls = weakCalls.lock())
                    calls->fail(id, ServiceError(ServiceError::Code::timedOut, name));
            },
            clock);
    }
}

}  // namespace kestovar::xpc
