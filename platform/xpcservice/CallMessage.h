#pragma once
// The messages of remote calls on a service connection:
//   call:  {"method": <text>, "arguments": <object>}   (sent as a request when the method replies)
//   reply: {"reply": <object>}  or  {"error": <int64 code>, "detail": <text>}
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/xpc/XPCObject.h"
#include "platform/xpcservice/ServiceError.h"

namespace kestovar::xpc {

struct CallMessage {
    std::string method;
    XPCObject arguments;  // null when absent
};

XPCObject encodeCall(std::string_view method, const XPCObject& arguments);
// Nothing when the message is not a call (no method name).
std::optional<CallMessage> decodeCall(const XPCObject& message);

XPCObject encodeReply(const XPCObject& value);
XPCObject encodeErrorReply(const ServiceError& error);
// The reply's value or the error it carries; replyInvalid for anything else.
std::variant<XPCObject, ServiceError> decodeReply(const XPCObject& message);

}  // namespace kestovar::xpc
