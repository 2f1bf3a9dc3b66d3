#include "extension/attribution/DnsCacheNames.h"

namespace kestovar::attribution {

DnsCacheNames::DnsCacheNames(DnsCache& cache) : cache_(cache) {}

// The cache locks itself; a look-up also makes the address recently used.
std::optional<std::string> DnsCacheNames::hostName(const IPAddress& address) const {
    return cache_.hostName(address);
}

std::vector<std::string> DnsCacheNames::namesForRules(const IPAddress& address) const {
    return cache_.namesForRules(address);
}

}  // namespace kestovar::attribution
