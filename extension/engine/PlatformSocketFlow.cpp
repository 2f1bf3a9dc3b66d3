/*
 * Turns one platform flow into the view the tree works with. The constructor copies the protocol,
 * process id, start time, identity and URL out of the flow, so those answers outlast it. Endpoints
 * and the recorded process and file are read on demand: each such call first locks the weak
 * pointer and answers with nothing once the flow is gone. Endpoints take the cheapest route that
 * fits, first packed numeric bytes, then plain IPv4 text, then the general parser.
 */
#include "extension/engine/PlatformSocketFlow.h"

#include <arpa/inet.h>

#include <cstring>

#include "extension/dns/HostEndpoint.h"

namespace kestovar {

namespace {

// The form the platform writes nearly every endpoint in: a dotted-quad IPv4 address other than
// 0.0.0.0 (each part 0 to 255, no leading zeros) and a port of up to five decimal digits. Read in
// one pass without the general parser (every new flow has two); the text it takes is exactly what
// that parser takes the same way, and anything else is left to it.
std::optional<HostEndpoint> plainIPv4Endpoint(std::string_view host, std::string_view port) {
    // Built in host byte order, one part per dot, and swapped only at the end.
    std::uint32_t address = 0;
    std::uint32_t part = 0;
    int digits = 0;
    int dots = 0;
    for (const char c : host) {
        if (c >= '0' && c <= '9') {
            // A second digit after a lone 0 is a leading zero: "0" passes as a part, "01" does
            // not.
            if (digits == 1 && part == 0) return std::nullopt;
            part = part * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked at each digit, so a long run of digits stops here before `part` can
            // overflow.
            if (++digits > 3 || part > 255) return std::nullopt;
        } else if (c == '.' && digits > 0 && dots < 3) {
            address = address << 8 | part;
            part = 0;
            digits = 0;
            ++dots;
        } else {
            return std::nullopt;
        }
    }
    // "1.2.3." has its three dots but no digit in the last part, hence the second test.
    if (dots != 3 || digits == 0) return std::nullopt;
    address = address << 8 | part;
    // Five digits at most keep the port sum under 100000, so it cannot wrap before the range
    // check.
    if (address == 0 || port.empty() || port.size() > 5) return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number > 65535) return std::nullopt;
    in_addr v4{};
    v4.s_addr = htonl(address);
    return HostEndpoint{IPAddress(v4), static_cast<std::uint16_t>(number)};
}

// None here means either no endpoint or text that neither parser takes.
std::optional<HostEndpoint> hostEndpoint(const std::optional<NWHostEndpoint>& endpoint) {
    if (!endpoint) return std::nullopt;
    if (auto plain = plainIPv4Endpoint(endpoint->hostname, endpoint->port)) return plain;
    const auto parsed = endpointFromHost(std::string_view(endpoint->hostname), endpoint->port, nullptr);
    if (!parsed) return std::nullopt;
    return HostEndpoint{parsed->host(), parsed->port()};
}

// A numeric endpoint straight from its bytes: the same endpoint its text would give
// (the unspecified address with port 0 is none), without making and parsing the text.
std::optional<HostEndpoint> packedHostEndpoint(const PackedEndpoint& packed) {
    const std::uint16_t port = packed.numericPort();
    switch (packed.numericFamily()) {
        case AF_INET: {
            in_addr v4{};
            // The bytes are copied in the order they stand, with no htonl as in the text path,
            // since in_addr holds network order.
            std::memcpy(&v4, packed.numericAddress(), sizeof v4);
            if (v4.s_addr == 0 && port == 0) return std::nullopt;
            return HostEndpoint{IPAddress(v4), port};
        }
        case AF_INET6: {
            in6_addr v6{};
            std::memcpy(&v6, packed.numericAddress(), sizeof v6);
            if (IN6_IS_ADDR_UNSPECIFIED(&v6) && port == 0) return std::nullopt;
            return HostEndpoint{IPAddress(v6), port};
        }
        default:
            // Any other family has no numeric address to copy, so the endpoint goes through its
            // text.
            return hostEndpoint(packed.endpoint());
    }
}

}  // namespace

// `flow` must not be null: it is dereferenced from the first initializers on.
PlatformSocketFlow::PlatformSocketFlow(const std::shared_ptr<NEFilterSocketFlow>& flow)
    : flow_(flow),
      identifier_(flow->identifier()),
      protocol_(flow->socketProtocol()),
      pid_(static_cast<std::int32_t>(flow->sourceProcess().pid)),
      startTime_(flow->sourceProcess().startTime) {
    if (const auto& identity = flow->sourceProcess().appIdentifier) {
        // Sized once: every new flow makes this text.
        const std::string_view team(identityTeam);
        std::string text;
        text.reserve(team.size() + 1 + identity->size());
        text.append(team).append(1, '.').append(identity->str());
        appIdentifier_ = std::make_unique<const std::optional<std::string>>(std::move(text));
    }
    // Text that does not parse as a URL leaves `url_` null, so url() answers as if the flow had
    // none.
    if (const auto text = flow->url())
        if (auto url = URL::fromString(*text)) url_ = std::make_unique<const URL>(std::move(*url));
}

std::optional<HostEndpoint> PlatformSocketFlow::localEndpoint() const {
    const auto flow = flow_.lock();
    if (!flow) return std::nullopt;
    return flow->readEndpoints(
        [](const PackedEndpoint& local, const PackedEndpoint&) { return packedHostEndpoint(local); });
}

std::optional<HostEndpoint> PlatformSocketFlow::remoteEndpoint() const {
    const auto flow = flow_.lock();
    if (!flow) return std::nullopt;
    return flow->readEndpoints(
        [](const PackedEndpoint&, const PackedEndpoint& remote) { return packedHostEndpoint(remote); });
}

// Takes both ends under one lock and one read, where separate calls could find the flow released
// in between.
SocketFlowView::Endpoints PlatformSocketFlow::endpoints() const {
    const auto flow = flow_.lock();
    if (!flow) return {};
    return flow->readEndpoints([](const PackedEndpoint& local, const PackedEndpoint& remote) {
        return Endpoints{packedHostEndpoint(local), packedHostEndpoint(remote)};
    });
}

// The reference points into this view's own string when there is one, so it must not be kept
// longer than the view.
const std::optional<std::string>& PlatformSocketFlow::sourceAppIdentifier() const {
    return appIdentifier_ ? *appIdentifier_ : SocketFlowView::sourceAppIdentifier();
}

std::string PlatformSocketFlow::description() const {
    const auto flow = flow_.lock();
    return flow ? flow->description() : "Flow " + identifier_.uuidString() + " (released)";
}

// Null has two meanings for the caller: the view is of another kind (or null), or its platform
// flow has been let go.
std::shared_ptr<NEFilterSocketFlow> platformFlowOf(const std::shared_ptr<SocketFlowView>& view) {
    const auto platform = std::dynamic_pointer_cast<PlatformSocketFlow>(view);
    return platform ? platform->platformFlow() : nullptr;
}

// An empty executable path counts as no record at all, even when the start time or parent is
// known.
std::optional<SocketFlowView::RecordedProcess> PlatformSocketFlow::recordedSourceProcess() const {
    const auto flow = flow_.lock();
    if (!flow || flow->sourceProcess().executablePath.empty()) return std::nullopt;
    const auto& source = flow->sourceProcess();
    return RecordedProcess{source.executablePath.str(), source.startTime,
                           static_cast<std::int32_t>(source.parentPid), source.parentStartTime};
}

std::optional<SocketFlowView::RecordedFile> PlatformSocketFlow::recordedExecutable() const {
    const auto flow = flow_.lock();
    if (!flow || !flow->sourceProcess().executable) return std::nullopt;
    const auto& file = *flow->sourceProcess().executable;
    return RecordedFile{file.device, file.inode};
}

}  // namespace kestovar
