/*
 * Reads a connected socket's peer identity from the kernel, adds the audit session found through
 * the peer's pid, and builds the predicates that judge the result by effective uid.
 */
#include "platform/xpcconnection/PeerCredentials.h"

#include <sys/socket.h>

#include <fstream>
#include <limits>
#include <string>

namespace kestovar::xpc {

std::optional<PeerCredentials> readPeerCredentials(int socket) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) {
        return std::nullopt;
    }
    PeerCredentials peer;
    peer.pid = cred.pid;
    peer.euid = cred.uid;
    peer.egid = cred.gid;
    // Without a positive pid there is no /proc entry to look up, so the session stays 0.
    peer.auditSessionIdentifier = cred.pid > 0 ? auditSessionOf(cred.pid) : 0;
    return peer;
}

std::int32_t auditSessionOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/sessionid");
    unsigned long long value = 0;
    // A process that has already exited has no file to open; the extraction then fails and yields
    // 0.
    if (!(in >> value)) return 0;
    // 4294967295 is the kernel's "no session".
    if (value >= std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

PeerCheck rootOrUser(uid_t user) {
    // The uid is captured by value, so the check may outlive this call.
    return [user](const PeerCredentials& peer) { return peer.euid == 0 || peer.euid == user; };
}

PeerCheck anyPeer() {
    return [](const PeerCredentials&) { return true; };
}

}  // namespace kestovar::xpc
