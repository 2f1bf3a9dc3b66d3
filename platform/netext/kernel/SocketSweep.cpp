/*
 * Reads which sockets processes still hold, and picks out the live flows' sockets that none does.
 * One iterator run is read to its end and cut into cookies; gone() compares that set with its own
 * misses from the call before, so each call counts as one sweep.
 */
#include "platform/netext/kernel/SocketSweep.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/netext/kernel/KernelPrograms.h"

namespace kestovar {

std::optional<std::unordered_set<std::uint64_t>> heldSockets(const KernelPrograms& programs) {
    const int fd = programs.openIterator("held_sockets");
    if (fd < 0) return std::nullopt;
    // One cookie a socket; a read may end inside one.
    std::vector<char> bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR) continue;
        // A partial set would make held sockets look missed, so a failed read discards everything.
        if (read < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (read == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    ::close(fd);
    std::unordered_set<std::uint64_t> held;
    for (std::size_t at = 0; at + sizeof(std::uint64_t) <= bytes.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t cookie = 0;
        std::memcpy(&cookie, bytes.data() + at, sizeof cookie);
        held.insert(cookie);
    }
    return held;
}

std::vector<std::uint64_t> SocketSweep::gone(const std::vector<std::uint64_t>& sockets,
                                             const std::unordered_set<std::uint64_t>& held) {
    std::vector<std::uint64_t> gone;
    std::unordered_set<std::uint64_t> missed;
    for (const auto cookie : sockets) {
        if (held.count(cookie)) continue;
        // Cookie 7, missed twice running, is returned now but not remembered: a third miss counts
        // as a first.
        if (missed_.count(cookie))
            gone.push_back(cookie);
        else
            missed.insert(cookie);
    }
    // Replaced, not merged: a cookie held again loses its earlier miss.
    missed_ = std::move(missed);
    return gone;
}

}  // namespace kestovar
