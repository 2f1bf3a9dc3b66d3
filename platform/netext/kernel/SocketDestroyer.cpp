/*
 * Ends single sockets through the kernel's sock_diag interface, which acts on the network
 * namespace its netlink socket was made in. sockets_ therefore keeps one such socket per
 * namespace, under the namespace's cookie, and owns it until forgetNamespace() or the destructor
 * closes it. learnNamespace() has to succeed for a namespace before destroy() can act there;
 * otherwise destroy() answers ENODEV.
 */
#include "platform/netext/kernel/SocketDestroyer.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kestovar {
namespace {

#ifndef SO_NETNS_COOKIE
constexpr int SO_NETNS_COOKIE = 71;
#endif

int openDiagSocket() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

// A diagnostic socket made inside the namespace of `pid` (this thread goes there and back).
int diagSocketIn(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) return -1;
    // Namespaces belong to threads, and /proc/self would show the main thread's. The way home is
    // opened before leaving, so a failure here has moved nothing.
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) {
        ::close(target);
        return -1;
    }
    int fd = -1;
    if (::setns(target, CLONE_NEWNET) == 0) {
        // The socket keeps the namespace it is made in, so it goes on working there after this
        // thread has returned.
        fd = openDiagSocket();
        if (::setns(home, CLONE_NEWNET) != 0) std::abort();  // a thread left in another namespace would misroute everything
    }
    ::close(target);
    ::close(home);
    return fd;
}

}  // namespace

// Gives 0 when the option cannot be read, for example on a kernel without it; learnNamespace()
// then finds no match for a real cookie.
std::uint64_t socketNetnsCookie(int fd) {
    std::uint64_t cookie = 0;
    socklen_t size = sizeof cookie;
    if (::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size) != 0) return 0;
    return cookie;
}

SocketDestroyer::SocketDestroyer() = default;

SocketDestroyer::~SocketDestroyer() {
    for (const auto& [cookie, fd] : sockets_) ::close(fd);
}

bool SocketDestroyer::learnNamespace(std::uint64_t netnsCookie, pid_t pid) {
    // A namespace already known needs no look at the pid, whose process may be long gone.
    if (sockets_.count(netnsCookie)) return true;
    // Our own namespace first: no trip needed.
    int fd = openDiagSocket();
    if (fd >= 0 && socketNetnsCookie(fd) != netnsCookie) {
        ::close(fd);
        fd = diagSocketIn(pid);
        // The pid may have been reused by a process elsewhere: the cookie tells.
        if (fd >= 0 && socketNetnsCookie(fd) != netnsCookie) {
            ::close(fd);
            fd = -1;
        }
    }
    // Covers each way to fail: no socket, a namespace that cannot be entered, or a cookie that
    // does not match. Nothing is stored, so a later call with another pid can still succeed.
    if (fd < 0) return false;
    sockets_[netnsCookie] = fd;
    return true;
}

void SocketDestroyer::forgetNamespace(std::uint64_t netnsCookie) {
    const auto found = sockets_.find(netnsCookie);
    if (found == sockets_.end()) return;
    ::close(found->second);
    sockets_.erase(found);
}

// Returns 0 on success and a positive errno value otherwise, whether the failure was met here or
// reported by the kernel.
int SocketDestroyer::destroy(std::uint64_t netnsCookie, const SocketTuple& socket) {
    const auto found = sockets_.find(netnsCookie);
    if (found == sockets_.end()) return ENODEV;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DESTROY;
    // The acknowledgement makes the kernel answer a success too; without it the recv() below would
    // wait for a reply that does not come.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    message.request.sdiag_family = static_cast<std::uint8_t>(socket.family);
    message.request.sdiag_protocol = static_cast<std::uint8_t>(socket.protocol);
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(socket.localPort);
    message.request.id.idiag_dport = htons(socket.remotePort);
    std::memcpy(message.request.id.idiag_src, socket.local.data(), 16);
    std::memcpy(message.request.id.idiag_dst, socket.remote.data(), 16);
    // Low word first, as the kernel reports it. The cookie ties the request to this very socket,
    // so a newer one with the same addresses and ports is not hit in its place.
    message.request.id.idiag_cookie[0] = static_cast<std::uint32_t>(socket.cookie);
    message.request.id.idiag_cookie[1] = static_cast<std::uint32_t>(socket.cookie >> 32);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(found->second, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return errno;
    alignas(nlmsghdr) char answer[512];
    for (;;) {
        const ssize_t size = ::recv(found->second, answer, sizeof answer, 0);
        if (size < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
        // The length is checked before any header field is relied on; a truncated answer counts as
        // a protocol error.
        if (size < static_cast<ssize_t>(sizeof(nlmsghdr)) || !NLMSG_OK(reply, static_cast<unsigned>(size))) return EPROTO;
        if (reply->nlmsg_type != NLMSG_ERROR) return EPROTO;
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
        // An acknowledgement is an error message with code 0, and failures are negative: -ENOENT
        // comes back to the caller as ENOENT.
        return -error->error;
    }
}

}  // namespace kestovar
