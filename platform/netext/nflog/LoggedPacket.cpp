/*
 * Parses one raw IPv4 or IPv6 packet into endpoints, TCP fields and a copy of the payload.
 * `offset` moves past the IP header and `end` shrinks to what the length fields claim; neither may
 * pass the bytes captured. A packet that does not fit yields nothing, with a reason if the caller
 * asked for one.
 */
#include "platform/netext/nflog/LoggedPacket.h"

#include <sys/socket.h>

#include <algorithm>

namespace kestovar {
namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit an int.
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::optional<LoggedPacket> fail(PacketError* error, const char* reason) {
    if (error) error->reason = reason;
    return std::nullopt;
}

}  // namespace

std::optional<LoggedPacket> parseLoggedPacket(std::span<const std::uint8_t> bytes, bool outbound, PacketError* error) {
    if (bytes.empty()) return fail(error, "empty packet");
    PacketEndpoint source, destination;
    std::uint8_t protocol = 0;
    std::size_t offset = 0;
    std::size_t end = bytes.size();
    const int version = bytes[0] >> 4;
    if (version == 4) {
        if (bytes.size() < 20) return fail(error, "truncated IPv4 header");
        // Counted in 32-bit words: a low nibble of 5 means 20 bytes, and 15 means 60 with options.
        const std::size_t headerLength = (bytes[0] & 0x0f) * 4u;
        if (headerLength < 20 || headerLength > bytes.size()) return fail(error, "bad IPv4 header length");
        const std::uint16_t fragment = be16(&bytes[6]);
        // Refuses later fragments (offset not 0) and the first one (more to follow), as neither
        // holds the whole message.
        if ((fragment & 0x1fff) != 0 || (fragment & 0x2000) != 0) return fail(error, "IPv4 fragment");
        end = std::min<std::size_t>(bytes.size(), be16(&bytes[2]));
        protocol = bytes[9];
        source.family = destination.family = AF_INET;
        std::copy_n(&bytes[12], 4, source.address.begin());
        std::copy_n(&bytes[16], 4, destination.address.begin());
        offset = headerLength;
    } else if (version == 6) {
        if (bytes.size() < 40) return fail(error, "truncated IPv6 header");
        // Extension headers are not followed: DNS packets do not carry them.
        protocol = bytes[6];
        // Unlike IPv4's total length, this field leaves out the 40 bytes of the fixed header.
        end = std::min<std::size_t>(bytes.size(), 40u + be16(&bytes[4]));
        source.family = destination.family = AF_INET6;
        std::copy_n(&bytes[8], 16, source.address.begin());
        std::copy_n(&bytes[24], 16, destination.address.begin());
        offset = 40;
    } else {
        return fail(error, "not an IP packet");
    }
    // Keeps the unsigned `end - offset` below from wrapping round to a huge size.
    if (end < offset) return fail(error, "IP length shorter than its header");

    LoggedPacket packet;
    packet.outbound = outbound;
    std::size_t payloadStart = 0;
    if (protocol == 17) {
        if (end - offset < 8) return fail(error, "truncated UDP header");
        packet.protocol = LoggedPacket::Protocol::udp;
        source.port = be16(&bytes[offset]);
        destination.port = be16(&bytes[offset + 2]);
        // The UDP length includes its own 8 bytes. With offset 20, end 60 and length 30, the
        // payload is bytes 28 to 49. A smaller value is raised to 8, so that `end` does not fall
        // before the payload's start.
        end = std::min<std::size_t>(end, offset + std::max<std::size_t>(8, be16(&bytes[offset + 4])));
        payloadStart = offset + 8;
    } else if (protocol == 6) {
        if (end - offset < 20) return fail(error, "truncated TCP header");
        packet.protocol = LoggedPacket::Protocol::tcp;
        source.port = be16(&bytes[offset]);
        destination.port = be16(&bytes[offset + 2]);
        packet.sequence = be32(&bytes[offset + 4]);
        const std::size_t dataOffset = (bytes[offset + 12] >> 4) * 4u;
        // Without the second test, a header length past the end would put the payload's start
        // behind its end.
        if (dataOffset < 20 || offset + dataOffset > end) return fail(error, "bad TCP header length");
        const std::uint8_t flags = bytes[offset + 13];
        packet.fin = flags & 0x01;
        packet.syn = flags & 0x02;
        packet.rst = flags & 0x04;
        payloadStart = offset + dataOffset;
    } else {
        return fail(error, "neither UDP nor TCP");
    }
    // Local is the sender of an outgoing packet and the receiver of an incoming one, so a query
    // and its answer show the same pair.
    packet.local = outbound ? source : destination;
    packet.remote = outbound ? destination : source;
    packet.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(payloadStart),
                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
    return packet;
}

}  // namespace kestovar
