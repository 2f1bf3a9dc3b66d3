#pragma once
// The TCP and UDP sockets the processes of a cgroup hold open now, each with
// the process that holds it: what the flow source finds already there when
// its programs attach (they see only sockets made or connected after that).
// Sockets come from sock_diag, asked inside each network namespace those
// processes live in; holders from their /proc/<pid>/fd.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestovar {

struct SocketHolder {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;  // /proc/<pid>/stat's start time
    std::uint64_t cgroupId = 0;    // the inode of its cgroup folder
    std::uint32_t uid = 0;         // real user id
    std::uint64_t exeDevice = 0;   // stat()'s encoding
    std::uint64_t exeInode = 0;
    std::string name;              // the kernel's short command name
};

struct OpenSocket {
    std::uint64_t cookie = 0;
    std::uint64_t netnsCookie = 0;
    int family = 0;  // the socket's own
    int protocol = 0;
    std::uint8_t state = 0;  // the kernel's TCP state numbers (UDP: 7 unconnected, 1 connected)
    std::array<std::uint8_t, 16> local{};  // the socket's own form; IPv4 in the first 4 bytes
    std::uint16_t localPort = 0;           // host order
    std::array<std::uint8_t, 16> remote{};
    std::uint16_t remotePort = 0;
    // TCP: the stack's counts so far (they include the SYN and FINs, as the programs' do).
    std::uint64_t bytesAcked = 0;
    std::uint64_t bytesReceived = 0;
    // TCP: how long ago its last data was sent or received, as the stack keeps it (ms).
    std::optional<std::uint32_t> idleMilliseconds;
    // A TCP socket whose local port has a listener of the same namespace: accepted, not made by a connect.
    bool accepted = false;
    SocketHolder holder;  // the earliest-started process holding it
};

// The open sockets of the cgroup folder's processes and those of every folder below it.
std::vector<OpenSocket> openSocketsOf(const std::filesystem::path& cgroup);

}  // namespace kestovar
