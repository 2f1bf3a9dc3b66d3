/*
 * Moves bytes and file descriptors over Unix sockets, and creates, connects and checks such
 * sockets. Sending places the descriptors in one control message beside the caller's buffers;
 * receiving unpacks such messages into FileDescriptor objects. Both make one transfer that does
 * not wait and is repeated only after a signal, so callers must cope with short counts and with a
 * full or empty socket. Nothing is kept between calls, and failures travel through errno or the
 * result's fields.
 */
#include "platform/xpcconnection/SocketIO.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace kestovar::xpc {

ssize_t sendWithDescriptors(int socket, std::span<const std::uint8_t> bytes,
                            std::span<const int> descriptors) {
    // iovec has no const pointer, hence the cast; sending only reads the bytes.
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    return sendVectorWithDescriptors(socket, {&iov, 1}, descriptors);
}

ssize_t sendVectorWithDescriptors(int socket, std::span<const iovec> parts, std::span<const int> descriptors) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(parts.data());
    msg.msg_iovlen = parts.size();
    std::vector<std::uint8_t> control;
    if (!descriptors.empty()) {
        // CMSG_SPACE counts the padding after the data and sizes the buffer, while CMSG_LEN below
        // leaves it out. On 64-bit Linux one descriptor gives 24 and 20; with 24 as cmsg_len, a
        // receiver would count two descriptors.
        control.resize(CMSG_SPACE(sizeof(int) * descriptors.size()));
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(cmsg), descriptors.data(), sizeof(int) * descriptors.size());
    }
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, and MSG_DONTWAIT prevents
        // waiting even on a blocking socket.
        ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // Folding the two codes into one lets callers test for EAGAIN alone.
        if (n < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
        return n;
    }
}

Received receiveWithDescriptors(int socket, std::span<std::uint8_t> buffer, std::size_t maxDescriptors) {
    Received result;
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for the descriptors of one frame and for credentials, should the socket pass them: on
    // the stack for the usual caps, so that a streaming reader allocates nothing per read.
    const std::size_t controlSize = CMSG_SPACE(sizeof(int) * maxDescriptors) + CMSG_SPACE(sizeof(ucred));
    // The alignment matters because the buffer is read through cmsghdr pointers. On 64-bit Linux
    // the array suffices up to a maxDescriptors of 244: 16 + 976 bytes for them and 32 for the
    // credentials make exactly 1024.
    alignas(cmsghdr) std::uint8_t onStack[1024];
    std::vector<std::uint8_t> onHeap;
    if (controlSize > sizeof(onStack)) onHeap.resize(controlSize);
    msg.msg_control = onHeap.empty() ? onStack : onHeap.data();
    msg.msg_controllen = controlSize;
    ssize_t n;
    do {
        // MSG_CMSG_CLOEXEC marks the descriptors as they arrive, leaving no moment in which
        // another thread's fork and exec could inherit them.
        n = ::recvmsg(socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            result.wouldBlock = true;
        } else {
            result.error = errno;
        }
        return result;
    }
    // The kernel has already opened these descriptors in this process, so they are collected
    // before truncation is looked at; one left out would stay open with no owner.
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        std::size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
            result.descriptors.emplace_back(fd);
        }
    }
    result.truncated = (msg.msg_flags & MSG_CTRUNC) != 0;
    result.bytes = static_cast<std::size_t>(n);
    // Zero bytes mean the end only when no descriptor came along. The buffer must not be empty,
    // since a read into an empty one also returns 0.
    result.endOfStream = n == 0 && result.descriptors.empty();
    return result;
}

bool makeSocketPair(int type, FileDescriptor& first, FileDescriptor& second) {
    int fds[2];
    if (::socketpair(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
    first.reset(fds[0]);
    second.reset(fds[1]);
    return true;
}

bool isUnixSocketOfType(int fd, int type) {
    int domain = 0, actual = 0;
    socklen_t length = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) return false;
    // getsockopt writes to length, so it is set again before the second call.
    length = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &actual, &length) != 0) return false;
    return actual == type;
}

FileDescriptor connectUnixSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating null must fit too: with Linux's 108-byte sun_path, the longest path accepted
    // has 107 bytes.
    if (text.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return {};
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // Blocking while connecting: a local connect only waits when the listener's backlog is
    // full, and SO_SNDTIMEO bounds that wait.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    timeval timeout{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Closing the socket may change errno, and callers such as whyServiceIsUnreachable decide
        // by the connect's own error.
        int saved = errno;
        fd.reset();
        errno = saved;
        return {};
    }
    // A zero timeval removes the limit again, so that it applies to the connect alone.
    timeval none{0, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
    setNonBlocking(fd.get());
    return fd;
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a whole, so the current ones are passed back with
    // O_NONBLOCK added. After a failed F_GETFL nothing is set.
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace kestovar::xpc
