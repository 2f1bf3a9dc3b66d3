/*
 * Translates calls and replies to and from XPC dictionaries under one shared set of keys. The
 * encoders write what they are given, while the decoders check the fields they depend on and
 * report an unusable message through their return value.
 */
#include "platform/xpcservice/CallMessage.h"

namespace kestovar::xpc {

namespace {
// These keys are the wire format: a peer built with different ones would not recognise the
// messages.
constexpr std::string_view kMethod = "method";
constexpr std::string_view kArguments = "arguments";
constexpr std::string_view kReply = "reply";
constexpr std::string_view kError = "error";
constexpr std::string_view kDetail = "detail";
}  // namespace

XPCObject encodeCall(std::string_view method, const XPCObject& arguments) {
    XPCObject message = XPCObject::dictionary();
    message.set(kMethod, XPCObject::string(method));
    message.set(kArguments, arguments);
    return message;
}

std::optional<CallMessage> decodeCall(const XPCObject& message) {
    auto method = message.get(kMethod);
    // Only presence and type are checked here, so an empty or unknown method name still decodes as
    // a call.
    if (!method || !method->is(XPCType::string)) return std::nullopt;
    auto arguments = message.get(kArguments);
    return CallMessage{method->stringValue(), arguments ? *arguments : XPCObject::null()};
}

XPCObject encodeReply(const XPCObject& value) {
    XPCObject message = XPCObject::dictionary();
    message.set(kReply, value);
    return message;
}

XPCObject encodeErrorReply(const ServiceError& error) {
    XPCObject message = XPCObject::dictionary();
    message.set(kError, XPCObject::int64(error.rawCode()));
    message.set(kDetail, XPCObject::string(error.detail()));
    return message;
}

std::variant<XPCObject, ServiceError> decodeReply(const XPCObject& message) {
    // The reply key is looked at first, so a message with both keys counts as a reply.
    if (auto value = message.get(kReply)) return *value;
    auto code = message.get(kError);
    if (code && code->is(XPCType::int64)) {
        auto detail = message.get(kDetail);
        // A missing or mistyped detail becomes empty text, and the error code still gets through.
        return ServiceError::fromRawCode(code->int64Value(),
                                         detail && detail->is(XPCType::string) ? detail->stringValue() : "");
    }
    return ServiceError(ServiceError::Code::replyInvalid, "neither a reply nor an error");
}

}  // namespace kestovar::xpc
