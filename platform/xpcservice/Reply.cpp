/*
 * Answers one incoming call through a state shared by the copies of a reply. Values are checked
 * against the method's reply types, then values and errors alike go through State::send(), which
 * lets only the first one out. The state's destructor uses the same path when nothing was sent.
 */
#include "platform/xpcservice/Reply.h"

#include <atomic>

#include "platform/log/Log.h"
#include "platform/xpcservice/CallMessage.h"

namespace kestovar::xpc {

struct Reply::State {
    std::weak_ptr<Connection> connection;
    Event request;
    Method method;
    std::atomic<bool> sent{false};

    State(std::weak_ptr<Connection> c, Event r, Method m)
        : connection(std::move(c)), request(std::move(r)), method(std::move(m)) {}

    ~State() {
        if (!sent) send(encodeErrorReply(ServiceError(ServiceError::Code::noReply, method.name)));
    }

    // Never throws: a reply that cannot be sent becomes an error for the caller.
    void send(const XPCObject& message) noexcept {
        // The exchange settles a race between threads: one sees false and sends, the others see
        // true and return.
        if (sent.exchange(true)) return;
        auto c = connection.lock();
        // With the connection gone nobody is left to answer, and the reply still counts as sent.
        if (!c) return;
        try {
            c->sendReply(request, message);
        } catch (const std::exception& e) {
            Logger("XPCService").error("Cannot send the reply of {}: {}", method.name, e.what());
            try {
                // Goes to the connection directly, since send() would return at once now that the
                // flag is set.
                c->sendReply(request,
                             encodeErrorReply(ServiceError(ServiceError::Code::replyInvalid, method.name)));
            } catch (const std::exception&) {
            }
        }
    }
};

Reply::Reply(std::weak_ptr<Connection> connection, Event request, const Method& method)
    : state_(std::make_shared<State>(std::move(connection), std::move(request), method)) {}

void Reply::operator()(const XPCObject& value) const {
    if (!state_) return;
    if (!state_->method.acceptsReply(value)) {
        Logger("XPCService")
            .fault("Method {} replied with a {}, which its interface does not allow", state_->method.name,
                   xpcTypeName(value.type()));
        // This uses up the reply: a correct value given afterwards is ignored.
        state_->send(encodeErrorReply(ServiceError(ServiceError::Code::replyInvalid, state_->method.name)));
        return;
    }
    state_->send(encodeReply(value));
}

void Reply::fail(const ServiceError& error) const {
    if (state_) state_->send(encodeErrorReply(error));
}

}  // namespace kestovar::xpc
