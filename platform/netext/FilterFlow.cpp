#include "platform/netext/FilterFlow.h"

#include <fmt/format.h>

#include <iterator>

namespace kestovar {

const char* description(NETrafficDirection direction) {
    switch (direction) {
    case NETrafficDirection::any: return "any";
    case NETrafficDirection::inbound: return "inbound";
    case NETrafficDirection::outbound: return "outbound";
    }
    return "unknown";
}

std::string NWHostEndpoint::description() const {
    if (hostname.find(':') != std::string::npos) return fmt::format("[{}]:{}", hostname, port);
    return fmt::format("{}:{}", hostname, port);
}

UUID flowIdentifier(std::uint64_t socketCookie, std::uint32_t destination) {
    // A fixed first half marks identifiers made from cookies (its last bytes carry
    // the destination, past the version nibble); the cookie fills the second.
    UUID::Bytes bytes{'k', 'f', 'l', 'o', 'w', 0x5c, 0x80, 0x00};
    bytes[5] ^= static_cast<std::uint8_t>(destination >> 12);
    bytes[6] |= static_cast<std::uint8_t>((destination >> 8) & 0x0f);
    bytes[7] = static_cast<std::uint8_t>(destination);
    for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(socketCookie >> (8 * i));
    return UUID(bytes);
}

NEFilterFlow::NEFilterFlow(std::uint64_t cookie, NETrafficDirection direction, FlowSourceProcess source,
                           std::optional<std::string> url, std::uint32_t destination)
    : cookie_(cookie),
      destination_(destination),
      identifier_(flowIdentifier(cookie, destination)),
      direction_(direction),
      source_(std::move(source)),
      url_(url ? std::make_unique<const std::string>(std::move(*url)) : nullptr) {}

std::optional<std::string> NEFilterFlow::url() const {
    return url_ ? std::optional<std::string>(*url_) : std::nullopt;
}

std::string NEFilterFlow::description() const {
    return fmt::format("identifier = {} cookie = {} direction = {} pid = {} path = {}", identifier_.uuidString(),
                       cookie_, kestovar::description(direction_), source_.pid,
                       source_.executablePath.empty() ? "unknown" : source_.executablePath.str());
}

std::shared_ptr<NEFilterSocketFlow> NEFilterSocketFlow::make(Properties properties) {
    return std::shared_ptr<NEFilterSocketFlow>(new NEFilterSocketFlow(std::move(properties)));
}

NEFilterSocketFlow::NEFilterSocketFlow(Properties p)
    : NEFilterFlow(p.socketCookie, p.direction, std::move(p.sourceProcess), std::move(p.url), p.destination),
      family_(p.socketFamily),
      type_(p.socketType),
      protocol_(p.socketProtocol),
      local_(std::move(p.localEndpoint)),
      remote_(std::move(p.remoteEndpoint)),
      remoteHostname_(p.remoteHostname ? std::make_unique<const std::string>(std::move(*p.remoteHostname))
                                       : nullptr) {}

std::mutex& NEFilterSocketFlow::lock() const {
    static std::mutex locks[64];
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    // Mixed: neighbouring flows are a few hundred bytes apart. No section takes two locks.
    return locks[(address >> 4) * 0x9E3779B97F4A7C15ull >> 58];
}

std::optional<NWHostEndpoint> NEFilterSocketFlow::localEndpoint() const {
    std::lock_guard guard(lock());
    return local_;
}

std::optional<NWHostEndpoint> NEFilterSocketFlow::remoteEndpoint() const {
    std::lock_guard guard(lock());
    return remote_;
}

std::optional<std::string> NEFilterSocketFlow::remoteHostname() const {
    // Set once, at creation.
    return remoteHostname_ ? std::optional<std::string>(*remoteHostname_) : std::nullopt;
}

void NEFilterSocketFlow::setLocalEndpoint(std::optional<NWHostEndpoint> endpoint) {
    std::lock_guard guard(lock());
    local_ = std::move(endpoint);
}

void NEFilterSocketFlow::setRemoteEndpoint(std::optional<NWHostEndpoint> endpoint) {
    std::lock_guard guard(lock());
    remote_ = std::move(endpoint);
}

std::string NEFilterSocketFlow::description() const {
    const auto local = localEndpoint();
    const auto remote = remoteEndpoint();
    return fmt::format("{} protocol = {} local = {} remote = {}", NEFilterFlow::description(), protocol_,
                       local ? local->description() : "---", remote ? remote->description() : "---");
}

}  // namespace kestovar
