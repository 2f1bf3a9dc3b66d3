#pragma once
// The reply of one incoming call, handed to the exported method. Copies share
// one reply: the first answer is sent, later ones are ignored. A call that
// expects a reply and is never answered (the last copy goes away) is answered
// with ServiceError noReply, so the caller is never left waiting.
#include <memory>
#include <string>

#include "platform/xpc/XPCObject.h"
#include "platform/xpcconnection/Connection.h"
#include "platform/xpcconnection/Event.h"
#include "platform/xpcservice/Interface.h"
#include "platform/xpcservice/ServiceError.h"

namespace kestovar::xpc {

class Reply {
  public:
    // The reply of a call that expects none: answering does nothing.
    Reply() = default;
    Reply(std::weak_ptr<Connection> connection, Event request, const Method& method);

    // True when the caller waits for this reply.
    bool expected() const { return state_ != nullptr; }
    // Sends `value`. A value of a type the method does not reply with is a fault of the
    // service: it is logged and the caller gets replyInvalid instead.
    void operator()(const XPCObject& value) const;
    // Ends the call with an error for the caller.
    void fail(const ServiceError& error) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestovar::xpc
