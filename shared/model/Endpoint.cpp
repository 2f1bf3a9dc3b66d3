#include "shared/model/Endpoint.h"

namespace kestovar {

Endpoint::Endpoint(Decoder& decoder) : Endpoint(decoder.container()) {}

Endpoint::Endpoint(KeyedDecodingContainer c)
    : host_(c.decode<IPAddress>("host")), port_(c.decode<std::uint16_t>("port")) {
    hostName_ = c.decodeIfPresent<std::string>("hostName");
}

void Endpoint::encode(Encoder& encoder) const {
    auto c = encoder.container();
    encodeEntries(c);
}

void Endpoint::encodeEntries(KeyedEncodingContainer& c) const {
    c.encode(host_, "host");
    c.encode(port_, "port");
    c.encodeIfPresent(hostName_, "hostName");
}

std::string Endpoint::hostAndPort() const {
    return host_.presentation() + (host_.isIPv4() ? ":" : ".") + std::to_string(port_);
}

std::string Endpoint::description() const {
    std::string text = hostAndPort();
    if (hostName_) text += " " + *hostName_;
    return text;
}

}  // namespace kestovar
