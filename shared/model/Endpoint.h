#pragma once
// One side of a flow: address, port and the host name known for the address
// when the endpoint was made. Immutable.
#include <cstdint>
#include <optional>
#include <string>

#include "shared/model/IPAddress.h"
#include "shared/model/RecycledPtr.h"

namespace kestovar {

class Endpoint {
  public:
    Endpoint(IPAddress host, std::optional<std::string> hostName, std::uint16_t port);
    Endpoint(const Endpoint& other);
    Endpoint& operator=(const Endpoint& other);
    Endpoint(Endpoint&&) noexcept = default;
    Endpoint& operator=(Endpoint&&) noexcept = default;

    // Coded form: "host", "port" (unsigned 16-bit) and "hostName" when present.
    explicit Endpoint(Decoder& decoder);
    void encode(Encoder& encoder) const;
    // What encode writes into its keyed container (containers write an endpoint as a record).
    void encodeEntries(KeyedEncodingContainer& c) const;

    const IPAddress& host() const { return host_; }
    const std::optional<std::string>& hostName() const { return hostName_ ? *hostName_ : kNoHostName; }
    std::uint16_t port() const { return port_; }
    // Whether the name holds a NUL byte, where a C string and the wire's text end: known from
    // the start, so that what writes the name need not look for one each time.
    bool hostNameHasNul() const { return nameHasNul_; }

    // 192.168.1.20:443, fe80::1.5353 (a dot after an IPv6 address).
    std::string hostAndPort() const;
    // hostAndPort, then a space and the host name when there is one.
    std::string description() const;

    friend bool operator==(const Endpoint& a, const Endpoint& b) {
        return a.host_ == b.host_ && a.port_ == b.port_ && a.hostName() == b.hostName();
    }

  private:
    explicit Endpoint(KeyedDecodingContainer c);
    // What hostName() answers without a name: set before any code runs, read without a call.
    static inline const std::optional<std::string> kNoHostName{};
    // Kept only for a name: most endpoints have none (a local one never does).
    static RecycledPtr<const std::optional<std::string>> holdName(std::optional<std::string> name);
    static bool containsNul(const std::optional<std::string>& name);

    IPAddress host_;
    std::uint16_t port_;
    bool nameHasNul_;  // in the padding after the port
    RecycledPtr<const std::optional<std::string>> hostName_;
};

}  // namespace kestovar
