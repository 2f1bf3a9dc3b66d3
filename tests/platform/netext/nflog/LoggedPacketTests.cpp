/*
 * Builds IP packets byte by byte and checks what the parser makes of them. A UDP or TCP segment is
 * made first and then wrapped in an IPv4 or IPv6 header; the result goes to the parser with the
 * direction it was seen in. Good packets must give back endpoints, flags and payload, and bad ones
 * nothing but a reason.
 */
#include "platform/netext/nflog/LoggedPacket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/platform/netext/nflog/PacketBytes.h"

#include <vector>

namespace kestovar {
namespace {

using testing::Bytes;
using testing::put16;
using testing::put32;

// Protocol 17 gets the 8-byte UDP header, any other number the 20-byte TCP one. The default flags
// 0x18 are PSH and ACK, as on a segment that carries data.
Bytes transport(std::uint8_t protocol, std::uint16_t from, std::uint16_t to, const Bytes& payload, std::uint8_t tcpFlags = 0x18) {
    Bytes t;
    put16(t, from);
    put16(t, to);
    if (protocol == 17) {
        // The UDP length counts its own header: 3 bytes of payload give 11.
        put16(t, static_cast<std::uint16_t>(8 + payload.size()));
        put16(t, 0);
    } else {
        put32(t, 1000);          // sequence
        put32(t, 0);             // acknowledgement
        // Header length in 32-bit words, held in the upper four bits: 5 words are 20 bytes, giving
        // 0x50.
        t.push_back(5 << 4);     // data offset
        t.push_back(tcpFlags);
        put16(t, 65535);
        put32(t, 0);
    }
    t.insert(t.end(), payload.begin(), payload.end());
    return t;
}

// The first byte 0x45 means version 4 and a header of 5 words, 20 bytes without options. Checksums
// stay 0, and the tests expect such packets to be read all the same.
Bytes ipv4(std::uint8_t protocol, const char* from, const char* to, const Bytes& rest, std::uint16_t fragment = 0) {
    Bytes p = {0x45, 0};
    put16(p, static_cast<std::uint16_t>(20 + rest.size()));
    // Identification, flags and fragment offset as zeros; the next two lines overwrite bytes 6 and
    // 7, which exist only after this. A fragment value of 0x2000 puts 0x20 in byte 6, the "more
    // fragments" flag.
    put32(p, 0);
    p[6] = fragment >> 8;
    p[7] = fragment & 0xff;
    p.push_back(64);
    p.push_back(protocol);
    put16(p, 0);
    in_addr a{}, b{};
    inet_pton(AF_INET, from, &a);
    inet_pton(AF_INET, to, &b);
    auto* pa = reinterpret_cast<const std::uint8_t*>(&a);
    auto* pb = reinterpret_cast<const std::uint8_t*>(&b);
    p.insert(p.end(), pa, pa + 4);
    p.insert(p.end(), pb, pb + 4);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

Bytes ipv6(std::uint8_t protocol, const char* from, const char* to, const Bytes& rest) {
    Bytes p = {0x60, 0, 0, 0};
    // Unlike the IPv4 total length, this leaves out the 40-byte header: a UDP segment of 11 bytes
    // gives 11, where IPv4 says 31.
    put16(p, static_cast<std::uint16_t>(rest.size()));
    p.push_back(protocol);
    p.push_back(64);
    in6_addr a{}, b{};
    inet_pton(AF_INET6, from, &a);
    inet_pton(AF_INET6, to, &b);
    p.insert(p.end(), a.s6_addr, a.s6_addr + 16);
    p.insert(p.end(), b.s6_addr, b.s6_addr + 16);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// An IPv6 address gets no brackets, so port 40001 on fd00::2 reads "fd00::2:40001", as the
// expected strings are written.
std::string text(const PacketEndpoint& e) {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(e.family, e.address.data(), buffer, sizeof buffer);
    return std::string(buffer) + ":" + std::to_string(e.port);
}

TEST(LoggedPacket, ReadsEndpointsAsSeenFromThisMachineAndThePayload) {
    const Bytes payload = {1, 2, 3};
    struct Case {
        const char* what;
        Bytes packet;
        bool outbound;
        LoggedPacket::Protocol protocol;
        std::string local, remote;
    };
    const Case cases[] = {
        {"IPv4 UDP query", ipv4(17, "10.0.0.2", "10.0.0.1", transport(17, 40000, 53, payload)), true,
         LoggedPacket::Protocol::udp, "10.0.0.2:40000", "10.0.0.1:53"},
        {"IPv6 UDP answer", ipv6(17, "fd00::1", "fd00::2", transport(17, 53, 40001, payload)), false,
         LoggedPacket::Protocol::udp, "fd00::2:40001", "fd00::1:53"},
        {"IPv4 TCP answer", ipv4(6, "10.0.0.1", "10.0.0.2", transport(6, 53, 40002, payload)), false,
         LoggedPacket::Protocol::tcp, "10.0.0.2:40002", "10.0.0.1:53"},
    };
    for (const auto& c : cases) {
        // Local is the source of an outbound packet and the destination of an inbound one, which
        // is why the two answers expect their addresses swapped.
        auto packet = parseLoggedPacket(c.packet, c.outbound);
        ASSERT_TRUE(packet) << c.what;
        EXPECT_EQ(packet->protocol, c.protocol) << c.what;
        EXPECT_EQ(packet->outbound, c.outbound) << c.what;
        EXPECT_EQ(text(packet->local), c.local) << c.what;
        EXPECT_EQ(text(packet->remote), c.remote) << c.what;
        EXPECT_EQ(packet->payload, payload) << c.what;
    }
}

TEST(LoggedPacket, ReadsTcpFlagsAndSequence) {
    // 0x05 is FIN (0x01) with RST (0x04); SYN (0x02) is not set.
    auto packet = parseLoggedPacket(ipv4(6, "10.0.0.1", "10.0.0.2", transport(6, 53, 40002, {}, 0x05)), false);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->fin);
    EXPECT_TRUE(packet->rst);
    EXPECT_FALSE(packet->syn);
    EXPECT_EQ(packet->sequence, 1000u);
    EXPECT_TRUE(packet->payload.empty());
}

TEST(LoggedPacket, RefusesWhatItCannotReadWithAReason) {
    const Bytes udp = transport(17, 40000, 53, {1, 2, 3});
    Bytes truncated = ipv4(17, "10.0.0.2", "10.0.0.1", udp);
    // Leaves the 20-byte IPv4 header and 4 of the 8 UDP bytes: the ports are there, the length and
    // checksum are not.
    truncated.resize(24);
    struct Case {
        const char* what;
        Bytes packet;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not IP", {0x20, 0, 0, 0}},
        {"short IPv4 header", {0x45, 0, 0, 20}},
        {"truncated UDP header", truncated},
        {"a fragment", ipv4(17, "10.0.0.2", "10.0.0.1", udp, 0x2000)},
        {"ICMP", ipv4(1, "10.0.0.2", "10.0.0.1", udp)},
        {"short IPv6 header", Bytes(30, 0x60)},
    };
    for (const auto& c : cases) {
        PacketError error;
        EXPECT_FALSE(parseLoggedPacket(c.packet, true, &error)) << c.what;
        EXPECT_FALSE(error.reason.empty()) << c.what;
    }
}

}  // namespace
}  // namespace kestovar
