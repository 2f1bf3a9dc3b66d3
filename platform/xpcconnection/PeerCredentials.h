#pragma once
// Who is at the other end of a socket, as the kernel saw it when the socket was
// connected (SO_PEERCRED), and which peers a listener lets in.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestovar::xpc {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t euid = static_cast<uid_t>(-1);
    gid_t egid = static_cast<gid_t>(-1);
    // The peer's audit session (/proc/<pid>/sessionid); 0 when unknown.
    std::int32_t auditSessionIdentifier = 0;

    bool operator==(const PeerCredentials&) const = default;
};

// The credentials of the peer of a connected AF_UNIX socket; nothing when the kernel gives none.
std::optional<PeerCredentials> readPeerCredentials(int socket);

// The audit session of a process; 0 when it cannot be read or is unset.
std::int32_t auditSessionOf(pid_t pid);

// Decides whether a peer may connect.
using PeerCheck = std::function<bool(const PeerCredentials&)>;

// Accepts root and `user` only.
PeerCheck rootOrUser(uid_t user);
// Accepts every peer: for listeners reached only through a handed-out descriptor.
PeerCheck anyPeer();

}  // namespace kestovar::xpc
