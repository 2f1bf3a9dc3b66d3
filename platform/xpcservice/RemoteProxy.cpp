/*
 * Forwards calls to the connection's send() with the proxy's error handler and timeout; the
 * proxy's shared pointer keeps the connection alive.
 */
#include "platform/xpcservice/RemoteProxy.h"

#include <stdexcept>

#include "platform/xpcservice/ServiceConnection.h"

namespace kestovar::xpc {

bool RemoteProxy::conformsTo(std::string_view interfaceName) const {
    std::lock_guard lock(connection_->mutex_);
    return connection_->remoteInterface_.name() == interfaceName;
}

void RemoteProxy::call(std::string_view method, const XPCObject& arguments, ReplyHandler reply) const {
    // send() reads an empty handler as a call without reply, so one would otherwise pass for a
    // method that has none.
    if (!reply) throw std::invalid_argument("RemoteProxy::call: empty reply handler");
    connection_->send(method, arguments, std::move(reply), errorHandler_, timeout_);
}

void RemoteProxy::call(std::string_view method, const XPCObject& arguments) const {
    connection_->send(method, arguments, nullptr, errorHandler_, timeout_);
}

RemoteProxy RemoteProxy::withTimeout(double seconds) const {
    // The new timeout takes precedence over the connection's reply timeout; this proxy keeps its
    // own.
    return RemoteProxy(connection_, errorHandler_, seconds);
}

}  // namespace kestovar::xpc
