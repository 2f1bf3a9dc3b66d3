#pragma once
// The calls of a service connection that wait for their reply. Each ends
// exactly once: the first of reply, error, timeout or loss of the connection
// wins, the rest find nothing to end.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/xpc/XPCObject.h"
#include "platform/xpcservice/Interface.h"
#include "platform/xpcservice/ServiceError.h"

namespace kestovar::xpc {

class PendingCalls {
  public:
    using ReplyHandler = std::function<void(const XPCObject& reply)>;
    using ErrorHandler = std::function<void(const ServiceError& error)>;

    std::uint64_t add(const Method& method, ReplyHandler reply, ErrorHandler error);
    // Forgets a call that could not be sent (its handlers are not called).
    void remove(std::uint64_t id);

    // Ends the call with the reply message the peer sent (a reply or an error, checked
    // against the method's reply types). False when the call had already ended.
    bool complete(std::uint64_t id, const XPCObject& replyMessage);
    bool fail(std::uint64_t id, const ServiceError& error);
    void failAll(const ServiceError& error);
    std::size_t count() const;

  private:
    struct Call {
        Method method;
        ReplyHandler reply;
        ErrorHandler error;
    };
    bool take(std::uint64_t id, Call& call);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Call> calls_;  // in call order
    std::uint64_t next_ = 1;
};

}  // namespace kestovar::xpc
