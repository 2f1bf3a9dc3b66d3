#pragma once
// The other side's exported object, as seen through a service connection.
// Every call that has a reply ends exactly once: with its reply, or with the
// proxy's error handler (connection interrupted or invalid, timeout, refused
// by the service, unreadable reply). Both run on the connection's queue.
// A call without reply reaches the error handler only when it is not sent: the
// connection is already invalid, or the call is beyond the transport's limits
// (messageTooLarge, as for calls with a reply). Calling a method the remote interface does not declare, or
// with an argument of a type it does not allow, throws std::invalid_argument.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/xpc/XPCObject.h"
#include "platform/xpcservice/ServiceError.h"

namespace kestovar::xpc {

class ServiceConnection;

class RemoteProxy {
  public:
    using ReplyHandler = std::function<void(const XPCObject& reply)>;
    using ErrorHandler = std::function<void(const ServiceError& error)>;

    // True when the connection's remote interface has this name.
    bool conformsTo(std::string_view interfaceName) const;

    // A method with a reply.
    void call(std::string_view method, const XPCObject& arguments, ReplyHandler reply) const;
    // A method without reply.
    void call(std::string_view method, const XPCObject& arguments = XPCObject::null()) const;

    // The same proxy whose calls end with timedOut after `seconds` without reply
    // (on the connection's clock).
    RemoteProxy withTimeout(double seconds) const;

  private:
    friend class ServiceConnection;
    RemoteProxy(std::shared_ptr<ServiceConnection> connection, ErrorHandler errorHandler,
                std::optional<double> timeout)
        : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)), timeout_(timeout) {}

    std::shared_ptr<ServiceConnection> connection_;
    ErrorHandler errorHandler_;
    std::optional<double> timeout_;
};

}  // namespace kestovar::xpc
