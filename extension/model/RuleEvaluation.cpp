#include "extension/model/RuleEvaluation.h"

#include "shared/model/DomainList.h"

namespace kestovar {

namespace {

// Every bit set in the network must be set in the address; families must agree.
// Byte by byte on the addresses themselves: every new flow meets this test.
bool networkAdmits(const std::optional<IPAddress>& network, const IPAddress& address) {
    if (!network) return true;
    if (network->isIPv4() != address.isIPv4()) return false;
    const auto bits = network->bytes();
    const auto bytes = address.bytes();
    for (std::size_t i = 0; i < bits.size(); ++i)
        if ((bytes[i] & bits[i]) != bits[i]) return false;
    return true;
}

bool rangeAdmits(const std::optional<PortRange>& range, std::uint16_t port) {
    return !range || (range->lowerBound <= port && port <= range->upperBound);
}

// The host name a domain rule is tested with: the URL's host when there is a
// URL. In lower case, as the lists hold their domains.
std::optional<std::string> hostNameForDomains(const Flow& flow) {
    std::optional<std::string> host;
    if (flow.remoteURL())
        host = flow.remoteURL()->host();
    else if (flow.remoteEndpoint())
        host = flow.remoteEndpoint()->hostName();
    if (host) *host = DomainName::lowercased(std::move(*host));
    return host;
}

}  // namespace

RuleEvaluation evaluate(const Rule& rule, const Flow& flow) {
    RuleEvaluation result;
    result.match = true;
    result.verdict = rule.verdict();
    const auto fail = [&result] {
        result.match = false;
        return result;
    };
    const auto side = [&](const std::optional<Endpoint>& endpoint, const std::optional<IPAddress>& network,
                          const std::optional<PortRange>& range, MatchItem hostBit, MatchItem portBit) {
        if (!networkAdmits(network, endpoint->host())) return false;
        result.matching = result.matching.unionWith(hostBit);
        if (!rangeAdmits(range, endpoint->port())) return false;
        result.matching = result.matching.unionWith(portBit);
        return true;
    };

    if (flow.localEndpoint() && !side(flow.localEndpoint(), rule.localNetwork(), rule.localPortRange(),
                                      MatchItem::local, MatchItem::localPort))
        return fail();
    if (flow.remoteEndpoint() && !side(flow.remoteEndpoint(), rule.remoteNetwork(), rule.remotePortRange(),
                                       MatchItem::remote, MatchItem::remotePort))
        return fail();
    if (rule.flowClass() != FlowTrafficClass::any && rule.flowClass() != flow.connectionClass()) return fail();
    result.matching = result.matching.unionWith(MatchItem::class_);
    if (rule.protocol() != FlowProto::any && rule.protocol() != flow.proto()) return fail();
    result.matching = result.matching.unionWith(MatchItem::protocol);

    const auto& list = rule.domains();
    if (!list) return result;
    const auto host = hostNameForDomains(flow);
    // Exact name only (case aside): a listed domain does not cover its subdomains.
    if (!host || !list->domains.contains(*host)) return fail();
    result.matching = result.matching.unionWith(MatchItem::domain);
    result.domain = host;
    return result;
}

}  // namespace kestovar
