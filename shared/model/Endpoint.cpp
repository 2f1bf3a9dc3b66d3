/*
 * Holds an address and port with an optional host name, and converts them to and from the coded
 * form and log text. The name sits in a separate block that exists only when there is a name, so
 * every constructor and the copy assignment go through holdName. The NUL flag is worked out from
 * the name when it arrives and from then on travels with it.
 */
#include "shared/model/Endpoint.h"

#include "platform/log/OutsideText.h"

namespace kestovar {

Endpoint::Endpoint(IPAddress host, std::optional<std::string> hostName, std::uint16_t port)
    : host_(std::move(host)),
      port_(port),
      nameHasNul_(containsNul(hostName)),
      hostName_(holdName(std::move(hostName))) {}

// The copy gets a block of its own for the name instead of sharing the other endpoint's; the flag
// is taken over without searching the text again.
Endpoint::Endpoint(const Endpoint& other)
    : host_(other.host_), port_(other.port_), nameHasNul_(other.nameHasNul_), hostName_(holdName(other.hostName())) {}

Endpoint& Endpoint::operator=(const Endpoint& other) {
    if (this != &other) {
        // Copying the name can throw. Done first, it leaves this endpoint unchanged if it does.
        hostName_ = holdName(other.hostName());
        host_ = other.host_;
        port_ = other.port_;
        nameHasNul_ = other.nameHasNul_;
    }
    return *this;
}

// The container is fetched once and passed on, so that the private constructor can read host and
// port in its initializer list.
Endpoint::Endpoint(Decoder& decoder) : Endpoint(decoder.container()) {}

Endpoint::Endpoint(KeyedDecodingContainer c)
    : host_(c.decode<IPAddress>("host")), port_(c.decode<std::uint16_t>("port")) {
    auto name = c.decodeIfPresent<std::string>("hostName");
    nameHasNul_ = containsNul(name);
    hostName_ = holdName(std::move(name));
}

bool Endpoint::containsNul(const std::optional<std::string>& name) {
    return name && name->find('\0') != std::string::npos;
}

RecycledPtr<const std::optional<std::string>> Endpoint::holdName(std::optional<std::string> name) {
    // An empty pointer stands for "no name", so a block, once made here, always holds a text,
    // though it may be an empty one.
    if (!name) return {};
    return RecycledPtr<const std::optional<std::string>>::make(std::move(name));
}

void Endpoint::encode(Encoder& encoder) const {
    auto c = encoder.container();
    encodeEntries(c);
}

void Endpoint::encodeEntries(KeyedEncodingContainer& c) const {
    c.encode(host_, "host");
    c.encode(port_, "port");
    c.encodeIfPresent(hostName(), "hostName");
}

std::string Endpoint::hostAndPort() const {
    return host_.presentation() + (host_.isIPv4() ? ":" : ".") + std::to_string(port_);
}

std::string Endpoint::description() const {
    std::string text = hostAndPort();
    // The name is the network's text: escaped and cut, it keeps a log line one line.
    if (hostName_ && *hostName_) text += " " + escapedOutsideText(**hostName_);
    return text;
}

}  // namespace kestovar
