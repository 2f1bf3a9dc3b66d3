/*
 * Decides whether an event's line is due, and hands over and resets the tally when it is.
 */
#include "platform/log/RefusalRateLimit.h"

#include <fmt/format.h>

namespace kestovar {

std::optional<std::uint64_t> RefusalRateLimit::refusedAt(Duration now) {
    // A time earlier than the last logged one also gets a line.
    if (lastLogged_ && now >= *lastLogged_ && now - *lastLogged_ < interval_) {
        ++unlogged_;
        return std::nullopt;
    }
    lastLogged_ = now;
    const auto unlogged = unlogged_;
    unlogged_ = 0;
    return unlogged;
}

std::string RefusalRateLimit::unloggedNote(std::uint64_t unlogged) {
    return unlogged == 0 ? std::string() : fmt::format(" ({} more refused since the last line)", unlogged);
}

}  // namespace kestovar
