#pragma once
// A plain client of the extension's service for the tests: a service
// connection with the FilterExtensionProtocol interface whose calls wait for
// their answer.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "messaging/status/FilterExtensionProtocol.h"
#include "platform/xpcservice/ServiceConnection.h"

namespace kestovar::test {

class ServiceClient {
public:
    using Answer = std::variant<XPCObject, xpc::ServiceError>;

    explicit ServiceClient(const std::string& serviceName)
        : connection_(xpc::ServiceConnection::makeForService(serviceName)) {
        connection_->setRemoteObjectInterface(filter_protocol::interface());
        connection_->resume();
    }
    ~ServiceClient() { connection_->invalidate(); }
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // The reply, or the error that ended the call (timedOut after 15 s).
    Answer call(std::string_view method, const XPCObject& argument = XPCObject::null()) {
        auto answer = std::make_shared<std::promise<Answer>>();
        auto proxy = connection_->remoteObjectProxyWithErrorHandler(
            [answer](const xpc::ServiceError& error) { answer->set_value(error); });
        proxy.withTimeout(15).call(method, argument, [answer](const XPCObject& reply) { answer->set_value(reply); });
        return answer->get_future().get();
    }
    // The reply when the call succeeds.
    std::optional<XPCObject> reply(std::string_view method, const XPCObject& argument = XPCObject::null()) {
        auto answer = call(method, argument);
        if (auto* value = std::get_if<XPCObject>(&answer)) return *value;
        return std::nullopt;
    }
    // A call without reply.
    void send(std::string_view method, const XPCObject& argument = XPCObject::null()) {
        connection_->remoteObjectProxyWithErrorHandler([](const xpc::ServiceError&) {}).call(method, argument);
    }

    void invalidate() { connection_->invalidate(); }
    const std::shared_ptr<xpc::ServiceConnection>& connection() const { return connection_; }

private:
    std::shared_ptr<xpc::ServiceConnection> connection_;
};

}  // namespace kestovar::test
