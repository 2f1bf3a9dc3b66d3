#pragma once
// Keeps refusal lines from flooding the log: a peer that connects and closes
// in a loop would otherwise write one line per attempt. The first refusal is
// logged; those within the next interval are only counted, and the count goes
// with the next line that is written.
#include <cstdint>
#include <optional>

#include "platform/dispatch/Clock.h"

namespace kestovar {

class RefusalRateLimit {
public:
    explicit RefusalRateLimit(Duration interval) : interval_(interval) {}

    // A refusal at `now` (uptime). Logged: how many went unlogged before it
    // (0 most of the time). Not logged: nothing.
    std::optional<std::uint64_t> refusedAt(Duration now);

private:
    Duration interval_;
    std::optional<Duration> lastLogged_;
    std::uint64_t unlogged_ = 0;
};

}  // namespace kestovar
