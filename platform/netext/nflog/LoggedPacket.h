#pragma once
// A DNS packet as the netfilter log hands it over: an IPv4 or IPv6 packet with
// its UDP or TCP header. What the DNS path needs of it: the flow's endpoints
// seen from this machine, its direction and the payload.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestovar {

struct PacketEndpoint {
    int family = 0;                     // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> address{};  // 4 or 16 bytes used
    std::uint16_t port = 0;

    std::span<const std::uint8_t> addressBytes() const {
        return {address.data(), family == 0 ? 0u : (family == 2 ? 4u : 16u)};
    }
    bool operator==(const PacketEndpoint&) const = default;
};

struct LoggedPacket {
    enum class Protocol : std::uint8_t { udp = 17, tcp = 6 };
    Protocol protocol = Protocol::udp;
    bool outbound = false;  // a query leaving; else an answer arriving
    PacketEndpoint local;
    PacketEndpoint remote;
    std::vector<std::uint8_t> payload;
    // TCP only.
    std::uint32_t sequence = 0;
    bool syn = false, fin = false, rst = false;
};

// The packet, or why it cannot be read (truncated, not UDP or TCP, a fragment).
struct PacketError {
    std::string reason;
};
std::optional<LoggedPacket> parseLoggedPacket(std::span<const std::uint8_t> bytes, bool outbound, PacketError* error = nullptr);

}  // namespace kestovar
