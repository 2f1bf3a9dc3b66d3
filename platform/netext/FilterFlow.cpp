/*
 * Models a network flow and its two endpoints. The flow's identifier is computed from the socket
 * cookie and destination, so the same pair gives the same identifier. Endpoints are packed into
 * numeric form when that reproduces the original text exactly, and otherwise kept as text; they
 * are unpacked again on request. They can change during the life of a flow, so access to them goes
 * through a small pool of shared mutexes, while the other fields are set at construction.
 */
#include "platform/netext/FilterFlow.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <cstring>
#include <iterator>

#include "platform/log/OutsideText.h"

namespace kestovar {

const char* description(NETrafficDirection direction) {
    switch (direction) {
    case NETrafficDirection::any: return "any";
    case NETrafficDirection::inbound: return "inbound";
    case NETrafficDirection::outbound: return "outbound";
    }
    // Reached only by a value outside the enumerators, for instance one cast from a raw number.
    return "unknown";
}

std::string NWHostEndpoint::description() const {
    // A colon marks an IPv6 address, which needs brackets to keep the port apart: "::1" with port
    // 443 becomes "[::1]:443".
    if (hostname.find(':') != std::string::npos) return fmt::format("[{}]:{}", hostname, port);
    return fmt::format("{}:{}", hostname, port);
}

namespace {

// The port's number when the text is exactly its decimal form (no sign, no leading zero).
std::optional<std::uint16_t> packedEndpointPort(const std::string& text) {
    // The port is later rebuilt from its number, so "080" is refused because it would come back as
    // "80"; "0" itself is fine. Five digits give at most 99999, so the sum below cannot overflow.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

}  // namespace

// No endpoint leaves the object in its empty form. Otherwise IPv4 is tried, then IPv6, and a host
// name or unusual port falls through to the text form.
PackedEndpoint::PackedEndpoint(const std::optional<NWHostEndpoint>& endpoint) {
    if (!endpoint) return;
    const auto port = packedEndpointPort(endpoint->port);
    for (const int family : {AF_INET, AF_INET6}) {
        if (!port || ::inet_pton(family, endpoint->hostname.c_str(), address_.data()) != 1) continue;
        // Packed only when the text comes back the same.
        char text[INET6_ADDRSTRLEN] = {};
        // "2001:DB8::1" parses but prints as "2001:db8::1", so it is kept as text and its spelling
        // survives.
        if (::inet_ntop(family, address_.data(), text, sizeof text) && endpoint->hostname == text) {
            port_ = *port;
            form_ = family == AF_INET ? Form::v4 : Form::v6;
            return;
        }
    }
    // An address that parsed but failed the comparison has left bytes here, so they are cleared.
    address_ = {};
    form_ = Form::text;
    text_ = std::make_unique<const NWHostEndpoint>(*endpoint);
}

// The address must point to 4 bytes for AF_INET or 16 for AF_INET6, in network order. Any other
// family gives an empty endpoint, and its bytes are not read.
PackedEndpoint PackedEndpoint::numeric(int family, const std::uint8_t* address, std::uint16_t port) {
    PackedEndpoint packed;
    if (family != AF_INET && family != AF_INET6) return packed;
    std::memcpy(packed.address_.data(), address, family == AF_INET ? 4 : 16);
    packed.port_ = port;
    packed.form_ = family == AF_INET ? Form::v4 : Form::v6;
    return packed;
}

// Zero means there is no numeric address, either because the endpoint is empty or because it is
// kept as text.
int PackedEndpoint::numericFamily() const {
    return form_ == Form::v4 ? AF_INET : form_ == Form::v6 ? AF_INET6 : 0;
}

std::optional<NWHostEndpoint> PackedEndpoint::endpoint() const {
    switch (form_) {
    case Form::none: return std::nullopt;
    case Form::text: return *text_;
    case Form::v4:
    case Form::v6: break;
    }
    // INET6_ADDRSTRLEN is long enough for both families, terminator included.
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(form_ == Form::v4 ? AF_INET : AF_INET6, address_.data(), text, sizeof text);
    return NWHostEndpoint{text, std::to_string(port_)};
}

UUID flowIdentifier(std::uint64_t socketCookie, std::uint32_t destination) {
    // A fixed first half marks identifiers made from cookies (its last bytes carry
    // the destination, past the version nibble); the cookie fills the second.
    UUID::Bytes bytes{'k', 'f', 'l', 'o', 'w', 0x5c, 0x80, 0x00};
    // The low 20 bits of the destination are spread over three bytes and higher bits are dropped.
    // For 0x12345, byte 5 becomes 0x5c ^ 0x12 = 0x4e, byte 6 becomes 0x83 and byte 7 becomes 0x45.
    bytes[5] ^= static_cast<std::uint8_t>(destination >> 12);
    bytes[6] |= static_cast<std::uint8_t>((destination >> 8) & 0x0f);
    bytes[7] = static_cast<std::uint8_t>(destination);
    // Stored with the highest byte first: the lowest byte of the cookie lands in byte 15 and the
    // highest in byte 8.
    for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(socketCookie >> (8 * i));
    return UUID(bytes);
}

// The identifier is computed from the parameters, so it does not depend on the order in which
// members are initialised. An absent URL is stored as a null pointer.
NEFilterFlow::NEFilterFlow(std::uint64_t cookie, NETrafficDirection direction, FlowSourceProcess source,
                           std::optional<std::string> url, std::uint32_t destination)
    : cookie_(cookie),
      destination_(destination),
      direction_(direction),
      identifier_(flowIdentifier(cookie, destination)),
      source_(std::move(source)),
      url_(url ? std::make_unique<const std::string>(std::move(*url)) : nullptr) {}

std::optional<std::string> NEFilterFlow::url() const {
    return url_ ? std::optional<std::string>(*url_) : std::nullopt;
}

std::string NEFilterFlow::description() const {
    // The namespace qualifier is needed because this member function hides the free description().
    // The path is outside text and is escaped before it enters the line.
    return fmt::format("identifier = {} cookie = {} direction = {} pid = {} path = {}", identifier_.uuidString(),
                       cookie_, kestovar::description(direction_), source_.pid,
                       source_.executablePath.empty() ? std::string("unknown")
                                                      : escapedOutsideText(source_.executablePath.str()));
}

std::shared_ptr<NEFilterSocketFlow> NEFilterSocketFlow::make(Properties properties) {
    // Both endpoints are packed before properties is moved from in the next statement.
    PackedEndpoint local(properties.localEndpoint), remote(properties.remoteEndpoint);
    return make(std::move(properties), std::move(local), std::move(remote));
}

// The endpoints come from the arguments; those inside properties are not read here.
std::shared_ptr<NEFilterSocketFlow> NEFilterSocketFlow::make(Properties properties, PackedEndpoint local,
                                                             PackedEndpoint remote) {
    return std::shared_ptr<NEFilterSocketFlow>(
        new NEFilterSocketFlow(std::move(properties), std::move(local), std::move(remote)));
}

// The base class moves the source process and URL out of p first. The members below read other
// fields of p, which are still intact.
NEFilterSocketFlow::NEFilterSocketFlow(Properties p, PackedEndpoint local, PackedEndpoint remote)
    : NEFilterFlow(p.socketCookie, p.direction, std::move(p.sourceProcess), std::move(p.url), p.destination),
      family_(p.socketFamily),
      type_(p.socketType),
      protocol_(p.socketProtocol),
      local_(std::move(local)),
      remote_(std::move(remote)),
      remoteHostname_(p.remoteHostname ? std::make_unique<const std::string>(std::move(*p.remoteHostname))
                                       : nullptr) {}

// The top six bits of the product pick one of 64 mutexes, so unrelated flows can share one. Code
// that holds this lock must not call another locking method, on this flow or a different one, or
// it may wait for itself.
std::mutex& NEFilterSocketFlow::lock() const {
    static std::mutex locks[64];
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    // Mixed: neighbouring flows are a few hundred bytes apart. No section takes two locks.
    return locks[(address >> 4) * 0x9E3779B97F4A7C15ull >> 58];
}

std::optional<NWHostEndpoint> NEFilterSocketFlow::localEndpoint() const {
    std::lock_guard guard(lock());
    return local_.endpoint();
}

std::optional<NWHostEndpoint> NEFilterSocketFlow::remoteEndpoint() const {
    std::lock_guard guard(lock());
    return remote_.endpoint();
}

std::optional<std::string> NEFilterSocketFlow::remoteHostname() const {
    // Set once, at creation.
    return remoteHostname_ ? std::optional<std::string>(*remoteHostname_) : std::nullopt;
}

void NEFilterSocketFlow::setLocalEndpoint(std::optional<NWHostEndpoint> endpoint) {
    // Parsing and any allocation happen before the lock is taken, since other flows may be waiting
    // for the same mutex.
    PackedEndpoint packed(endpoint);
    std::lock_guard guard(lock());
    local_ = std::move(packed);
}

void NEFilterSocketFlow::setLocalEndpoint(PackedEndpoint endpoint) {
    std::lock_guard guard(lock());
    local_ = std::move(endpoint);
}

bool NEFilterSocketFlow::hasLocalEndpoint() const {
    std::lock_guard guard(lock());
    return !local_.empty();
}

void NEFilterSocketFlow::setRemoteEndpoint(std::optional<NWHostEndpoint> endpoint) {
    PackedEndpoint packed(endpoint);
    std::lock_guard guard(lock());
    remote_ = std::move(packed);
}

std::string NEFilterSocketFlow::description() const {
    // Each getter takes and releases the lock itself, so it must not be held here. The two
    // endpoints may therefore reflect slightly different moments.
    const auto local = localEndpoint();
    const auto remote = remoteEndpoint();
    return fmt::format("{} protocol = {} local = {} remote = {}", NEFilterFlow::description(), protocol_,
                       local ? local->description() : "---", remote ? remote->description() : "---");
}

}  // namespace kestovar
