#pragma once
// An Endpoint made from one side of a platform flow: host and port as text.
#include <optional>
#include <string_view>

#include "extension/dns/EndpointNameLookup.h"
#include "shared/model/Endpoint.h"

namespace kestovar {

// Nothing when the host is no numeric IPv4 or IPv6 address, or when it is the
// unspecified address with port 0. A port that is not a decimal 16-bit number
// gives port 0. The host name is the lookup's answer, when a lookup is given.
std::optional<Endpoint> endpointFromHost(std::optional<std::string_view> host, std::string_view port,
                                         EndpointNameLookup* nameLookup);

}  // namespace kestovar
