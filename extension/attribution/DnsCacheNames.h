#pragma once
// Host names for attribution from the DNS answer cache.
#include <optional>
#include <string>
#include <vector>

#include "extension/dns/DnsCache.h"
#include "extension/model/AttributionSources.h"

namespace kestovar::attribution {

class DnsCacheNames final : public EndpointNameLookup {
  public:
    // The cache outlives this (the program's shared cache lives until exit).
    explicit DnsCacheNames(DnsCache& cache);

    std::optional<std::string> hostName(const IPAddress& address) const override;
    std::vector<std::string> namesForRules(const IPAddress& address) const override;

  private:
    DnsCache& cache_;
};

}  // namespace kestovar::attribution
