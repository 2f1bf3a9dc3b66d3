#pragma once
// Why a remote call ended without its reply. The two connection codes keep the
// platform's numbers (4097 interrupted, 4099 invalid: no service answered or
// the connection is over), so callers can tell "not there" from other failures.
#include <cstdint>
#include <string>

namespace kestovar::xpc {

class ServiceError {
  public:
    enum class Code : std::int64_t {
        connectionInterrupted = 4097,
        connectionInvalid = 4099,
        replyInvalid = 4101,      // the reply could not be read or has the wrong type
        timedOut = 4200,          // no reply within the call's timeout
        methodNotFound = 4201,    // the service does not export the method
        invalidArguments = 4202,  // the service refused the call's arguments
        noReply = 4203,           // the service dropped the call without replying
        messageTooLarge = 4204,   // the call is beyond the transport's limits and was not sent
    };

    explicit ServiceError(Code code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}
    // A code read from a peer; unknown numbers become replyInvalid.
    static ServiceError fromRawCode(std::int64_t code, std::string detail);

    Code code() const { return code_; }
    std::int64_t rawCode() const { return static_cast<std::int64_t>(code_); }
    // More about this failure (the method, the peer's words); may be empty.
    const std::string& detail() const { return detail_; }
    // "The connection to the service is invalid." and so on.
    std::string localizedDescription() const;
    // The description, then the detail in parentheses when there is one.
    std::string description() const;

    bool operator==(const ServiceError&) const = default;

  private:
    Code code_;
    std::string detail_;
};

}  // namespace kestovar::xpc
