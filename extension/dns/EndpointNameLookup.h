#pragma once
// The host-name source for an address: what a flow's endpoint is named by.
#include <optional>
#include <string>

#include "shared/model/IPAddress.h"

namespace kestovar {

class EndpointNameLookup {
  public:
    virtual ~EndpointNameLookup() = default;
    virtual std::optional<std::string> hostName(const IPAddress& address) = 0;
};

}  // namespace kestovar
