/*
 * Turns running byte totals into increments and builds a model flow from a platform flow. The
 * constructor copies what the socket flow reports at that moment; update compares each new pair of
 * totals with the pair before.
 */
#include "extension/model/BackendNodes.h"

#include <algorithm>

namespace kestovar {

StatisticsDelta BackendStatistics::update(std::int64_t totalInput, std::int64_t totalOutput, bool filtered,
                                          double at) {
    // From a fresh counter, totals of 100, 250, 40 and 60 book 100, 150, 0 and 20, since the base
    // follows even a drop.
    const std::int64_t inbound = std::max<std::int64_t>(0, totalInput - lastTotalInput);
    const std::int64_t outbound = std::max<std::int64_t>(0, totalOutput - lastTotalOutput);
    lastTotalInput = totalInput;
    lastTotalOutput = totalOutput;
    value.lastActivity = at;
    StatisticsStruct delta;
    delta.lastActivity = at;
    // The flag of this call decides for the whole increase; bytes booked earlier stay where they
    // are.
    if (filtered) {
        value.inputFiltered += inbound;
        value.outputFiltered += outbound;
        delta.inputFiltered = inbound;
        delta.outputFiltered = outbound;
    } else {
        value.input += inbound;
        value.output += outbound;
        delta.input = inbound;
        delta.output = outbound;
    }
    return StatisticsDelta(delta);
}

Endpoint makeEndpoint(const HostEndpoint& endpoint, const attribution::EndpointNameLookup* names) {
    return Endpoint(endpoint.address, names ? names->hostName(endpoint.address) : std::nullopt, endpoint.port);
}

BackendFlow::BackendFlow(const std::shared_ptr<SocketFlowView>& socketFlow, const attribution::EndpointNameLookup* names)
    : Flow(socketFlow->identifier(), InlineStatistics{counters}), socketFlow_(socketFlow) {
    const auto [local, remote] = socketFlow->endpoints();
    // No look-up for the local side, so its host name stays absent.
    if (local) setLocalEndpoint(makeEndpoint(*local, nullptr));
    // Only a present endpoint goes through the writer, so an absent one leaves the class uncomputed.
    if (remote) setRemoteEndpoint(makeEndpoint(*remote, names));
    setRemoteURL(socketFlow->url());
    setProto(socketFlow->socketProtocol() == 6 ? Proto::TCP : Proto::UDP);
}

}  // namespace kestovar
