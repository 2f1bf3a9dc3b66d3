/*
 * Keeps the handlers of calls in flight in a map under a mutex and hands each call out once.
 * Ending a single call goes through take(), which moves the entry out under the lock, while
 * failAll() empties the whole map in one step. The handlers then run without the lock, so they may
 * add or end calls themselves.
 */
#include "platform/xpcservice/PendingCalls.h"

#include "platform/xpcservice/CallMessage.h"

namespace kestovar::xpc {

std::uint64_t PendingCalls::add(const Method& method, ReplyHandler reply, ErrorHandler error) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_++;
    calls_.emplace(id, Call{method, std::move(reply), std::move(error)});
    return id;
}

void PendingCalls::remove(std::uint64_t id) {
    Call call;
    // The entry dies with the local, after take() has unlocked, so destructors of captured objects
    // may come back here.
    take(id, call);
}

bool PendingCalls::take(std::uint64_t id, Call& call) {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(id);
    if (it == calls_.end()) return false;
    call = std::move(it->second);
    calls_.erase(it);
    return true;
}

bool PendingCalls::complete(std::uint64_t id, const XPCObject& replyMessage) {
    Call call;
    if (!take(id, call)) return false;
    auto outcome = decodeReply(replyMessage);
    if (auto* error = std::get_if<ServiceError>(&outcome)) {
        if (call.error) call.error(*error);
    } else if (!call.method.acceptsReply(std::get<XPCObject>(outcome))) {
        if (call.error) call.error(ServiceError(ServiceError::Code::replyInvalid, call.method.name));
    } else if (call.reply) {
        call.reply(std::get<XPCObject>(outcome));
    }
    return true;
}

bool PendingCalls::fail(std::uint64_t id, const ServiceError& error) {
    Call call;
    if (!take(id, call)) return false;
    if (call.error) call.error(error);
    return true;
}

void PendingCalls::failAll(const ServiceError& error) {
    std::map<std::uint64_t, Call> calls;
    {
        std::lock_guard lock(mutex_);
        // A call added by one of the handlers below lands in the emptied map and is not failed
        // here.
        calls.swap(calls_);
    }
    for (auto& [id, call] : calls)
        if (call.error) call.error(error);
}

std::size_t PendingCalls::count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

}  // namespace kestovar::xpc
