#pragma once
// Why a client cannot reach a named service, from what lies at the service's
// socket paths: so that the user learns more than "cannot connect" (no runtime
// folder, a filter serving another user, another program at the socket, or
// no program at all).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar::xpc {

struct UnreachableService {
    enum class Cause {
        noRuntimeFolder,    // the session has no runtime folder: no service of its own can listen
        notRunning,         // no program listens (at most a socket file left from an earlier run)
        servesAnotherUser,  // the service there belongs to another user of this computer
        anotherProgram,     // a program other than the expected one holds the socket
    };
    Cause cause;
    std::string text;  // a sentence for the user; names no other user and nothing of theirs
};

struct ReachabilityClues {
    std::vector<std::filesystem::path> candidates;  // the socket paths a client tries, in order
    bool sessionHasRuntimeFolder = true;
    std::filesystem::path expectedProgram;  // the program that should serve (compared by file name)
    uid_t asUser = 0;                       // who asks
};

// The cause, from the first candidate that exists; nothing when the expected
// program serves there (the cause then lies elsewhere).
std::optional<UnreachableService> whyServiceIsUnreachable(const ReachabilityClues& clues);
// The same for this process and the service `name`.
std::optional<UnreachableService> whyServiceIsUnreachable(std::string_view name, const std::filesystem::path& expectedProgram);

}  // namespace kestovar::xpc
