#pragma once
// Multicast DNS as it crosses the wire: answers for ".local" names sent to the
// link's group address (224.0.0.251, ff02::fb) on port 5353. Anything else
// that comes from port 5353 (a datagram a program sends itself on the
// loopback, say) is no multicast answer, and is not taken as one.
#include <algorithm>
#include <cstdint>
#include <span>

#include "shared/model/IPAddress.h"

namespace kestovar {

inline constexpr std::uint16_t multicastDnsPort = 5353;

// The multicast DNS group of either family, as raw network-order bytes.
inline bool isMulticastDnsGroup(std::span<const std::uint8_t> address) {
    static constexpr std::uint8_t v4[4] = {224, 0, 0, 251};
    static constexpr std::uint8_t v6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};
    if (address.size() == 4) return std::equal(address.begin(), address.end(), v4);
    if (address.size() == 16) return std::equal(address.begin(), address.end(), v6);
    return false;
}

inline bool isMulticastDnsGroup(const IPAddress& address) { return isMulticastDnsGroup(address.bytes()); }

}  // namespace kestovar
