#include "extension/engine/PlatformSocketFlow.h"

#include "extension/dns/HostEndpoint.h"

namespace kestovar {

namespace {

std::optional<HostEndpoint> hostEndpoint(const std::optional<NWHostEndpoint>& endpoint) {
    if (!endpoint) return std::nullopt;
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
