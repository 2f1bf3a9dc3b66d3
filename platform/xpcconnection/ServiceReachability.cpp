/*
 * Explains why a service cannot be reached by walking the candidate socket paths in order and
 * stopping at the first one that allows a verdict. A path is judged by the owner of its file, then
 * by a trial connection, then by the user and program of the process behind it. Paths without a
 * socket, and sockets that refuse for reasons other than permission, are passed over. Only when no
 * path decides does the answer become a missing runtime folder or a filter that is not running.
 * The overload taking a name gathers the clues for this process and passes them on.
 */
#include "platform/xpcconnection/ServiceReachability.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/xpcconnection/PeerCredentials.h"
#include "platform/xpcconnection/ServicePath.h"
#include "platform/xpcconnection/SocketIO.h"

namespace kestovar::xpc {
namespace {

UnreachableService servesAnotherUser() {
    return {UnreachableService::Cause::servesAnotherUser,
            "The filter on this computer serves another user: it serves one user at a time, and none of that "
            "user's data is shown here"};
}

// The program a process runs; nothing when it cannot be read (another user's process, one that ended).
std::optional<std::filesystem::path> programOf(pid_t pid) {
    // With the error_code overload a failed read gives an empty result instead of an exception.
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return program;
}

}  // namespace

std::optional<UnreachableService> whyServiceIsUnreachable(const ReachabilityClues& clues) {
    for (const auto& path : clues.candidates) {
        struct stat st {};
        // lstat does not follow symbolic links, so a link is skipped even when it leads to a
        // socket.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        // A service of root's gives its socket to the one user it serves.
        if (clues.asUser != 0 && st.st_uid != clues.asUser && st.st_uid != 0) return servesAnotherUser();
        FileDescriptor probe = connectUnixSocket(path);
        if (!probe.valid()) {
            // This reads the errno that connectUnixSocket preserved; a system call placed in
            // between could overwrite it.
            if (errno == EACCES || errno == EPERM) return servesAnotherUser();
            continue;  // a socket file left behind: look on
        }
        const auto peer = readPeerCredentials(probe.get());
        // Something accepted the connection but cannot be identified, so no cause is claimed.
        if (!peer) return std::nullopt;
        if (clues.asUser != 0 && peer->euid != clues.asUser && peer->euid != 0) return servesAnotherUser();
        const auto program = programOf(peer->pid);
        // An unreadable program proves nothing and ends in the empty result below. Only the last
        // path component is compared, so the expected program run from another folder still
        // matches.
        if (program && program->filename() != clues.expectedProgram.filename())
            return UnreachableService{UnreachableService::Cause::anotherProgram,
                                      fmt::format("Another program serves this session in the filter's place: {} "
                                                  "(process {}) holds {}",
                                                  program->string(), peer->pid, path.string())};
        return std::nullopt;
    }
    if (!clues.sessionHasRuntimeFolder)
        return UnreachableService{UnreachableService::Cause::noRuntimeFolder,
                                  "This session has no runtime folder (XDG_RUNTIME_DIR is not set), so the filter "
                                  "has nowhere to listen"};
    return UnreachableService{UnreachableService::Cause::notRunning, "The filter program is not running"};
}

std::optional<UnreachableService> whyServiceIsUnreachable(std::string_view name, const std::filesystem::path& expectedProgram) {
    return whyServiceIsUnreachable(ReachabilityClues{serviceSocketCandidates(name), listeningDirectory().has_value(),
                                                     expectedProgram, ::geteuid()});
}

}  // namespace kestovar::xpc
