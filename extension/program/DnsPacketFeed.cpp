#include "extension/program/DnsPacketFeed.h"

#include "extension/dns/MulticastDns.h"

namespace kestovar {
namespace {

// FNV-1a over the flow's fields, twice with different offsets for 128 bits.
struct FlowHash {
    std::uint64_t value;
    void add(std::span<const std::uint8_t> bytes) {
        for (auto byte : bytes) {
            value ^= byte;
            value *= 0x100000001b3ULL;
        }
    }
    void add(std::uint16_t number) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
        add(bytes);
    }
};

}  // namespace

UUID DnsPacketFeed::flowIdentity(const LoggedPacket& packet) {
    UUID::Bytes bytes{};
    std::size_t at = 0;
    for (std::uint64_t seed : {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL}) {
        FlowHash hash{seed};
        hash.add(static_cast<std::uint16_t>(packet.protocol));
        hash.add(static_cast<std::uint16_t>(packet.local.family));
        hash.add(packet.local.addressBytes());
        hash.add(packet.local.port);
        hash.add(packet.remote.addressBytes());
        hash.add(packet.remote.port);
        for (int shift = 56; shift >= 0; shift -= 8) bytes[at++] = static_cast<std::uint8_t>(hash.value >> shift);
    }
    return UUID(bytes);
}

void DnsPacketFeed::operator()(DnsPacketTap::Event event, const LoggedPacket& packet) {
    const UUID flow = flowIdentity(packet);
    const bool isTCP = packet.protocol == LoggedPacket::Protocol::tcp;
    switch (event) {
        case DnsPacketTap::Event::data:
            if (packet.outbound) cache_.noteQueries(flow, packet.payload, isTCP);
            else
                // Multicast DNS answers go to the group; one from port 5353 to anyone else is unicast.
                cache_.ingest(flow, packet.payload, isTCP,
                              !isTCP && packet.remote.port == multicastDnsPort &&
                                  isMulticastDnsGroup(packet.local.addressBytes()));
            break;
        case DnsPacketTap::Event::streamBroken:
            // What was held of the stream cannot be completed any more.
            cache_.flowClosed(flow);
            break;
        case DnsPacketTap::Event::streamClosed:
            // A client may close its side right after its query; its answers still come.
            if (!packet.outbound || packet.rst) cache_.flowClosed(flow);
            break;
    }
}

}  // namespace kestovar
