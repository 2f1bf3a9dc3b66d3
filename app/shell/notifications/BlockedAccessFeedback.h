#pragma once
// Feedback on blocked accesses: the sound and speech the user may choose, each
// behind a small interface, and the quiet time per application that decides
// whether an access gets feedback at all.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/core/Date.h"

namespace kestovar {

class BlockedAccessSound {
public:
    virtual ~BlockedAccessSound() = default;
    // Plays the desktop's sound of that name; an unknown name plays nothing.
    virtual void play(const std::string& name) = 0;
};

class Speech {
public:
    virtual ~Speech() = default;
    virtual void say(const std::string& text) = 0;
};

// The time of each application's last blocked access ("SoundTimeout" counts
// from the latest access, not from the latest feedback).
class BlockedAppsRecord {
public:
    // Records an access of `bundle` at `now` and answers whether it gets feedback:
    // with a timeout of at least 1 s, when that much quiet time passed since the
    // application's previous access (or there was none); with a smaller one
    // ("Only once", -1), only for its first access until the record is cleared.
    bool recordAccess(const std::string& bundle, Date now, std::int64_t soundTimeout);
    void clear() { lastAccess_.clear(); }
    bool empty() const { return lastAccess_.empty(); }
    std::size_t size() const { return lastAccess_.size(); }

private:
    std::unordered_map<std::string, Date> lastAccess_;
};

}  // namespace kestovar
