#pragma once
// What our nft table copies to the netfilter log: DNS packets (UDP and TCP
// port 53), queries on the way out and answers on the way in (and multicast
// DNS announcements from port 5353), to one log
// group. Logging only copies: no packet waits for us, and none is dropped.
// DnsLogTable makes the table; DnsPacketTap reads the group.
#include <cstdint>
#include <string>

namespace kestovar {

struct DnsLogRules {
    std::string table = "kestovar";  // in the inet family
    std::uint16_t group = 5353;

    // Prefixes that tell the two directions apart.
    static constexpr const char* outboundPrefix = "kestovar-dns-out";
    static constexpr const char* inboundPrefix = "kestovar-dns-in";
};

}  // namespace kestovar
