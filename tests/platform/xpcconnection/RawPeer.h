#pragma once
// A peer that writes raw bytes (and descriptors) to a service's socket, as a
// broken or hostile peer would, and frames built by hand.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/xpc/FileDescriptor.h"
#include "platform/xpcconnection/Frame.h"
#include "platform/xpcconnection/SocketIO.h"

namespace kestovar::xpc::test {

class RawPeer {
public:
    explicit RawPeer(const std::filesystem::path& path) {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    void send(const std::vector<std::uint8_t>& bytes, int descriptors = 0) {
        std::vector<int> fds;
        std::vector<FileDescriptor> owned;
        for (int i = 0; i < descriptors; ++i) {
            owned.emplace_back(::dup(0));
            fds.push_back(owned.back().get());
        }
        EXPECT_EQ(sendWithDescriptors(fd_.get(), bytes, fds), static_cast<ssize_t>(bytes.size()));
    }
    // Sends all of `bytes`, waiting while the socket is full; false when the service closed its end.
    bool sendAll(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd p{fd_.get(), POLLOUT, 0};
            if (::poll(&p, 1, 15000) != 1) return false;
            const ssize_t n = sendWithDescriptors(
                fd_.get(), std::span<const std::uint8_t>(bytes.data() + sent, bytes.size() - sent), {});
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // True once the service closed its end.
    bool closedByService() {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 15000) != 1) return false;
        char c;
        return ::recv(fd_.get(), &c, 1, MSG_DONTWAIT) <= 0;
    }
    // True while the service keeps its end open and has sent nothing.
    bool openAndQuiet() {
        pollfd p{fd_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    FileDescriptor fd_;
};

inline std::vector<std::uint8_t> rawFrame(std::uint8_t kind, std::uint16_t descriptors,
                                          std::vector<std::uint8_t> payload, std::uint64_t id = 0) {
    auto head = encodeFrameHeader(
        FrameHeader{static_cast<std::uint32_t>(payload.size()), descriptors, FrameKind::message, id});
    head[6] = kind;
    std::vector<std::uint8_t> bytes(head.size() + payload.size());
    std::memcpy(bytes.data(), head.data(), head.size());
    if (!payload.empty()) std::memcpy(bytes.data() + head.size(), payload.data(), payload.size());
    return bytes;
}

// The first `count` bytes of a message frame announcing `payloadSize` bytes: a frame left unfinished.
inline std::vector<std::uint8_t> unfinishedFrame(std::size_t payloadSize, std::size_t count,
                                                 std::uint16_t descriptors = 0) {
    auto bytes = rawFrame(1, descriptors, std::vector<std::uint8_t>(payloadSize, 0));
    bytes.resize(count);
    return bytes;
}

}  // namespace kestovar::xpc::test
