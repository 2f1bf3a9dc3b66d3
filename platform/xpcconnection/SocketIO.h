#pragma once
// Socket calls of the transport: descriptors passed with SCM_RIGHTS, every
// descriptor received close-on-exec, EINTR retried, SIGPIPE never raised.
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/xpc/FileDescriptor.h"

namespace kestovar::xpc {

// Writes as much of `bytes` as the socket takes without blocking, with `descriptors`
// attached to the first byte. Returns the count written, or -1 with errno (EAGAIN when full).
ssize_t sendWithDescriptors(int socket, std::span<const std::uint8_t> bytes,
                            std::span<const int> descriptors);

// The same for several buffers written as one (frames batched into one sendmsg).
ssize_t sendVectorWithDescriptors(int socket, std::span<const iovec> parts, std::span<const int> descriptors);

struct Received {
    std::size_t bytes = 0;
    std::vector<FileDescriptor> descriptors;
    bool endOfStream = false;
    bool wouldBlock = false;
    bool truncated = false;  // descriptors or control data cut off: a protocol violation
    int error = 0;           // errno of a failed read
};

// Reads what is available into `buffer` without blocking.
Received receiveWithDescriptors(int socket, std::span<std::uint8_t> buffer, std::size_t maxDescriptors);

// A non-blocking, close-on-exec AF_UNIX socket pair of `type` (SOCK_STREAM, SOCK_SEQPACKET).
bool makeSocketPair(int type, FileDescriptor& first, FileDescriptor& second);

// True when `fd` is an AF_UNIX socket of `type`.
bool isUnixSocketOfType(int fd, int type);

// Connects a new non-blocking stream socket to `path`; on failure returns an invalid
// descriptor with errno set.
FileDescriptor connectUnixSocket(const std::filesystem::path& path);

void setNonBlocking(int fd);

}  // namespace kestovar::xpc
