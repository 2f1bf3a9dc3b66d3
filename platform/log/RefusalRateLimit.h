#pragma once
// Keeps lines about repeated events from flooding the log: a peer that
// connects and closes in a loop, or a blocked application retrying, would
// otherwise write one line per attempt. The first event is logged; those
// within the next interval are only counted, and the count goes with the next
// line that is written.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kestovar {

class RefusalRateLimit {
public:
    // Times are uptimes (the dispatch clocks' Duration).
    using Duration = std::chrono::nanoseconds;

    explicit RefusalRateLimit(Duration interval) : interval_(interval) {}

    // An event at `now`. Logged: how many went unlogged before it (0 most of
    // the time). Not logged: nothing.
    std::optional<std::uint64_t> refusedAt(Duration now);

    // The end of a refusal's line that gives that count: empty for 0.
    static std::string unloggedNote(std::uint64_t unlogged);

private:
    Duration interval_;
    std::optional<Duration> lastLogged_;
    std::uint64_t unlogged_ = 0;
};

}  // namespace kestovar
