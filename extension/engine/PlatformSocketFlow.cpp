#include "extension/engine/PlatformSocketFlow.h"

#include <arpa/inet.h>

#include <cstring>

#include "extension/dns/HostEndpoint.h"

namespace kestovar {

namespace {

// Up to `maxDigits` decimal digits, no more than `max`, without leading zeros unless `leadingZeros`.
std::optional<std::uint32_t> decimal(std::string_view text, std::size_t maxDigits, std::uint32_t max,
                                     bool leadingZeros) {
    if (text.empty() || text.size() > maxDigits || (!leadingZeros && text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// The form the platform writes nearly every endpoint in: a dotted-quad IPv4 address other than
// 0.0.0.0 and a decimal port. Read without the general parser (every new flow has two); the text
// it takes is exactly what that parser takes the same way, and anything else is left to it.
std::optional<HostEndpoint> plainIPv4Endpoint(std::string_view host, std::string_view port) {
    std::uint32_t address = 0;
    std::size_t from = 0;
    for (int octet = 0; octet < 4; ++octet) {
        const std::size_t dot = octet < 3 ? host.find('.', from) : host.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto value = decimal(host.substr(from, dot - from), 3, 255, false);
        if (!value) return std::nullopt;
        address = address << 8 | *value;
        from = dot + 1;
    }
    const auto number = decimal(port, 5, 65535, true);
    if (address == 0 || !number) return std::nullopt;
    in_addr v4{};
    v4.s_addr = htonl(address);
    return HostEndpoint{IPAddress(v4), static_cast<std::uint16_t>(*number)};
}

std::optional<HostEndpoint> hostEndpoint(const std::optional<NWHostEndpoint>& endpoint) {
    if (!endpoint) return std::nullopt;
    if (auto plain = plainIPv4Endpoint(endpoint->hostname, endpoint->port)) return plain;
    const auto parsed = endpointFromHost(std::string_view(endpoint->hostname), endpoint->port, nullptr);
    if (!parsed) return std::nullopt;
    return HostEndpoint{parsed->host(), parsed->port()};
}

}  // namespace

PlatformSocketFlow::PlatformSocketFlow(const std::shared_ptr<NEFilterSocketFlow>& flow)
    : flow_(flow),
      identifier_(flow->identifier()),
      protocol_(flow->socketProtocol()),
      pid_(static_cast<std::int32_t>(flow->sourceProcess().pid)) {
    if (const auto& identity = flow->sourceProcess().appIdentifier) {
        // Sized once: every new flow makes this text.
        const std::string_view team(identityTeam);
        std::string& text = appIdentifier_.emplace();
        text.reserve(team.size() + 1 + identity->size());
        text.append(team).append(1, '.').append(*identity);
    }
    if (const auto& text = flow->url()) url_ = URL::fromString(*text);
}

std::optional<HostEndpoint> PlatformSocketFlow::localEndpoint() const {
    const auto flow = flow_.lock();
    return flow ? hostEndpoint(flow->localEndpoint()) : std::nullopt;
}

std::optional<HostEndpoint> PlatformSocketFlow::remoteEndpoint() const {
    const auto flow = flow_.lock();
    return flow ? hostEndpoint(flow->remoteEndpoint()) : std::nullopt;
}

std::string PlatformSocketFlow::description() const {
    const auto flow = flow_.lock();
    return flow ? flow->description() : "Flow " + identifier_.uuidString() + " (released)";
}

std::shared_ptr<NEFilterSocketFlow> platformFlowOf(const std::shared_ptr<SocketFlowView>& view) {
    const auto platform = std::dynamic_pointer_cast<PlatformSocketFlow>(view);
    return platform ? platform->platformFlow() : nullptr;
}

std::optional<SocketFlowView::RecordedProcess> PlatformSocketFlow::recordedSourceProcess() const {
    const auto flow = flow_.lock();
    if (!flow || flow->sourceProcess().executablePath.empty()) return std::nullopt;
    return RecordedProcess{flow->sourceProcess().executablePath, flow->sourceProcess().startTime};
}

}  // namespace kestovar
