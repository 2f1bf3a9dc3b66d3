/*
 * Builds an Endpoint from textual host and port, asking the optional lookup for a name once the
 * address has parsed.
 */
#include "extension/dns/HostEndpoint.h"

#include <charconv>
#include <cstdint>

namespace kestovar {

std::optional<Endpoint> endpointFromHost(std::optional<std::string_view> host, std::string_view port,
                                         EndpointNameLookup* nameLookup) {
    if (!host) return std::nullopt;
    auto address = IPAddress::fromString(*host);
    if (!address) return std::nullopt;
    std::optional<std::string> name = nameLookup ? nameLookup->hostName(*address) : std::nullopt;
    std::uint16_t number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number, 10);
    // The whole text must be consumed: "53x" stops early and "70000" overflows 16 bits, so both
    // give port 0 instead of a failure.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size()) number = 0;
    bool unspecified = *address == IPAddress::anyIPv4() || *address == IPAddress::anyIPv6();
    if (unspecified && number == 0) return std::nullopt;
    return Endpoint(std::move(*address), std::move(name), number);
}

}  // namespace kestovar
