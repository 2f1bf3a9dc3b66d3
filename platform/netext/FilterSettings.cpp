/*
 * Decides which action a socket flow gets from an ordered rule list, and tells why a list cannot
 * be applied. action() asks each rule's matches(), which compares direction and protocol before
 * the costlier endpoints. Matching and validationError() both read network addresses through
 * parseAddress, so a network that validation refuses as not numeric would match no flow.
 */
#include "platform/netext/FilterSettings.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace kestovar {

const char* description(NEFilterAction action) {
    switch (action) {
    case NEFilterAction::invalid: return "invalid";
    case NEFilterAction::allow: return "allow";
    case NEFilterAction::drop: return "drop";
    case NEFilterAction::remediate: return "remediate";
    case NEFilterAction::filterData: return "filterData";
    }
    return "unknown";
}

namespace {

// Bytes in network order. An IPv4 address fills the first 4 and leaves the other 12 zero.
struct Address {
    std::array<std::uint8_t, 16> bytes{};
    unsigned bits = 0;  // 32 or 128
};

// inet_pton takes numeric text only, so a host name gives nothing and no lookup is made.
std::optional<Address> parseAddress(const std::string& text) {
    Address address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.bits = 32;
        return address;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.bits = 128;
        return address;
    }
    return std::nullopt;
}

bool samePrefix(const Address& a, const Address& b, unsigned prefix) {
    // IPv4 and IPv6 never match each other, even with prefix 0.
    if (a.bits != b.bits) return false;
    // Keeps the comparison inside the address when a prefix is too long, as validationError() is
    // not called here.
    if (prefix > a.bits) prefix = a.bits;
    const unsigned whole = prefix / 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) return false;
    const unsigned rest = prefix % 8;
    // Also keeps a full 128-bit prefix from reading bytes[16], one past the end.
    if (rest == 0) return true;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

bool anyPort(const std::string& port) { return port.empty() || port == "0"; }

bool networkMatches(const std::optional<NWHostEndpoint>& network, unsigned prefix,
                    const std::optional<NWHostEndpoint>& endpoint) {
    if (!network) return true;
    if (!endpoint) return false;
    // Ports are compared as text, so "080" would differ from "80".
    if (!anyPort(network->port) && network->port != endpoint->port) return false;
    const auto want = parseAddress(network->hostname);
    const auto have = parseAddress(endpoint->hostname);
    // An endpoint known only by host name matches no network, even one with prefix 0.
    if (!want || !have) return false;
    return samePrefix(*want, *have, prefix);
}

}  // namespace

bool NENetworkRule::matches(const NEFilterSocketFlow& flow) const {
    if (direction != NETrafficDirection::any && direction != flow.direction()) return false;
    if (protocol == NENetworkRuleProtocol::TCP && flow.socketProtocol() != kSocketProtocolTCP) return false;
    if (protocol == NENetworkRuleProtocol::UDP && flow.socketProtocol() != kSocketProtocolUDP) return false;
    // The endpoints' text is made only for a rule that names a network: most rules
    // name none, and every new flow passes here.
    if (remoteNetwork && !networkMatches(remoteNetwork, remotePrefix, flow.remoteEndpoint())) return false;
    return !localNetwork || networkMatches(localNetwork, localPrefix, flow.localEndpoint());
}

NEFilterSettings NEFilterSettings::everyFlowToProvider() {
    NEFilterSettings settings;
    // A default NENetworkRule sets no condition, so it matches each flow and the default action
    // below is not reached unless the rule is removed.
    settings.rules.push_back(NEFilterRule{NENetworkRule{}, NEFilterAction::filterData});
    settings.defaultAction = NEFilterAction::allow;
    return settings;
}

NEFilterAction NEFilterSettings::action(const NEFilterSocketFlow& flow) const {
    for (const auto& rule : rules)
        if (rule.networkRule.matches(flow)) return rule.action;
    return defaultAction;
}

std::optional<std::string> NEFilterSettings::validationError() const {
    auto checkNetwork = [](const std::optional<NWHostEndpoint>& network, unsigned prefix) -> std::optional<std::string> {
        if (!network) return std::nullopt;
        const auto address = parseAddress(network->hostname);
        if (!address) return "network address \"" + network->hostname + "\" is not a numeric address";
        if (prefix > address->bits) return "prefix " + std::to_string(prefix) + " is longer than the address";
        return std::nullopt;
    };
    // Refuses invalid and remediate, which settings can hold but not apply.
    const auto validAction = [](NEFilterAction action) {
        return action == NEFilterAction::allow || action == NEFilterAction::drop ||
               action == NEFilterAction::filterData;
    };
    if (!validAction(defaultAction)) return std::string("default action ") + description(defaultAction) + " is not allowed";
    for (const auto& rule : rules) {
        if (!validAction(rule.action)) return std::string("rule action ") + description(rule.action) + " is not allowed";
        if (auto error = checkNetwork(rule.networkRule.remoteNetwork, rule.networkRule.remotePrefix)) return error;
        if (auto error = checkNetwork(rule.networkRule.localNetwork, rule.networkRule.localPrefix)) return error;
    }
    return std::nullopt;
}

}  // namespace kestovar
