/*
 * Tests a rule's conditions against a flow in a fixed order: local side, remote side, traffic
 * class, protocol, then domain list. The first failure ends the test, and the result keeps the
 * conditions passed until then. Host names come last because gathering them may need a lookup;
 * passing one `FlowHostNames` to the tests of several rules does that work once per flow.
 */
#include "extension/model/RuleEvaluation.h"

#include <algorithm>

#include "shared/model/DomainList.h"

namespace kestovar {

namespace {

// Every bit set in the network must be set in the address; families must agree.
// Byte by byte on the addresses themselves: every new flow meets this test.
bool networkAdmits(const std::optional<IPAddress>& network, const IPAddress& address) {
    if (!network) return true;
    // Equal families also give equal byte counts, so one index fits both addresses below.
    if (network->isIPv4() != address.isIPv4()) return false;
    const auto bits = network->bytes();
    const auto bytes = address.bytes();
    for (std::size_t i = 0; i < bits.size(); ++i)
        if ((bytes[i] & bits[i]) != bits[i]) return false;
    return true;
}

// Both bounds belong to the range: 80 to 443 admits 80 and 443 but not 444. No range admits every
// port.
bool rangeAdmits(const std::optional<PortRange>& range, std::uint16_t port) {
    return !range || (range->lowerBound <= port && port <= range->upperBound);
}

}  // namespace

FlowHostNames::FlowHostNames(const Flow& flow, const attribution::EndpointNameLookup* lookup)
    : flow_(flow), lookup_(lookup) {}

const std::vector<std::string>& FlowHostNames::names() {
    if (names_) return *names_;
    // Set before gathering, so that an empty outcome also counts as gathered and the lookup is not
    // repeated.
    names_.emplace();
    auto& names = *names_;
    // A URL names its host outright: the names of the address do not take part.
    if (flow_.remoteURL()) {
        if (auto host = flow_.remoteURL()->host()) names.push_back(DomainName::lowercased(std::move(*host)));
        return names;
    }
    const auto& remote = flow_.remoteEndpoint();
    if (!remote) return names;
    if (const auto& own = remote->hostName()) names.push_back(DomainName::lowercased(*own));
    if (!lookup_) return names;
    for (auto& name : lookup_->namesForRules(remote->host())) {
        name = DomainName::lowercased(std::move(name));
        // Compared after lowering: own name "a.example" with looked-up "A.example" and "b.example"
        // gives two names, the own one first.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

RuleEvaluation evaluate(const Rule& rule, const Flow& flow) {
    FlowHostNames hostNames(flow);
    return evaluate(rule, flow, hostNames);
}

RuleEvaluation evaluate(const Rule& rule, const Flow& flow, FlowHostNames& hostNames) {
    RuleEvaluation result;
    result.match = true;
    result.verdict = rule.verdict();
    // Only `match` changes: the verdict and the conditions passed so far stay in the result, so
    // callers must read `match` first.
    const auto fail = [&result] {
        result.match = false;
        return result;
    };
    // Needs an endpoint that is set. The address bit is recorded before the port is tested, so a
    // right address with a wrong port leaves just the address bit.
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
    // Comparing with `any` first spares computing the connection class for rules that do not ask
    // for it.
    if (rule.flowClass() != FlowTrafficClass::any && rule.flowClass() != flow.connectionClass()) return fail();
    result.matching = result.matching.unionWith(MatchItem::class_);
    if (rule.protocol() != FlowProto::any && rule.protocol() != flow.proto()) return fail();
    result.matching = result.matching.unionWith(MatchItem::protocol);

    const auto& list = rule.domains();
    // Returns before any names are gathered; the domain bit stays unset.
    if (!list) return result;
    // Exact name only (case aside): a listed domain does not cover its subdomains.
    const auto& names = hostNames.names();
    const auto listed = std::find_if(names.begin(), names.end(),
                                     [&](const std::string& name) { return list->domains.contains(name); });
    if (listed == names.end()) return fail();
    result.matching = result.matching.unionWith(MatchItem::domain);
    result.domain = *listed;
    return result;
}

}  // namespace kestovar
