#include "extension/attribution/DnsCacheNames.h"

namespace kestovar::attribution {

DnsCacheNames::DnsCacheNames(DnsCache& cache) : cache_(cache) {}

// The cache locks itself; a look-up also makes the address recently used.
std::optional<std::string> DnsCacheNames::hostName(const IPAddress& address) const {
    return cache_.hostName(address);
}

}  // namespace kestovar::attribution
