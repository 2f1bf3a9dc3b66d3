/*
 * Turns error numbers from a peer into known codes and codes into readable text. Both switches
 * list the codes by hand, so a new code needs a case in each.
 */
#include "platform/xpcservice/ServiceError.h"

namespace kestovar::xpc {

ServiceError ServiceError::fromRawCode(std::int64_t code, std::string detail) {
    // The cast is well defined for any number because the enum has a fixed underlying type. 4200
    // becomes timedOut with the given detail.
    switch (static_cast<Code>(code)) {
        case Code::connectionInterrupted:
        case Code::connectionInvalid:
        case Code::replyInvalid:
        case Code::timedOut:
        case Code::methodNotFound:
        case Code::invalidArguments:
        case Code::noReply:
        case Code::messageTooLarge:
            return ServiceError(static_cast<Code>(code), std::move(detail));
    }
    // An unknown number such as 5000 becomes replyInvalid with "unknown error code 5000"; the
    // detail passed in is dropped.
    return ServiceError(Code::replyInvalid, "unknown error code " + std::to_string(code));
}

std::string ServiceError::localizedDescription() const {
    switch (code_) {
        case Code::connectionInterrupted:
            return "The connection to the service was interrupted.";
        case Code::connectionInvalid:
            return "The connection to the service is invalid.";
        case Code::replyInvalid:
            return "The service sent a reply that could not be read.";
        case Code::timedOut:
            return "The service did not reply in time.";
        case Code::methodNotFound:
            return "The service does not implement the method.";
        case Code::invalidArguments:
            return "The service refused the arguments of the call.";
        case Code::noReply:
            return "The service ended the call without replying.";
        case Code::messageTooLarge:
            return "The call is too large to be sent.";
    }
    return "Unknown error.";
}

std::string ServiceError::description() const {
    // For timedOut with the detail "fetch" this gives "The service did not reply in time.
    // (fetch)".
    return detail_.empty() ? localizedDescription() : localizedDescription() + " (" + detail_ + ")";
}

}  // namespace kestovar::xpc
