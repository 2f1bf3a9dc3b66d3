#pragma once
// The network address of one side of a flow, IPv4 or IPv6, kept in network
// byte order exactly as it came from the wire or the system.
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/coding/Coding.h"

namespace kestovar {

class IPAddress {
  public:
    enum class Family { IPv4, IPv6 };
    using Address = std::variant<in_addr, in6_addr>;

    explicit IPAddress(const in_addr& address);
    explicit IPAddress(const in6_addr& address);

    // Coded form: the address bytes as one byte-data value; any length but 4 or 16 fails as data
    // corrupted.
    explicit IPAddress(Decoder& decoder);
    void encode(Encoder& encoder) const;

    // 4 bytes make an IPv4 address, 16 an IPv6 one; any other length nothing.
    static std::optional<IPAddress> fromData(const std::vector<std::uint8_t>& bytes) {
        return fromBytes(bytes);
    }
    static std::optional<IPAddress> fromBytes(std::span<const std::uint8_t> bytes);
    // IPv4 text first, then IPv6 text (so ::ffff:10.0.0.1 is IPv6); nothing otherwise.
    static std::optional<IPAddress> fromString(std::string_view text);
    // The wildcard ("any") addresses 0.0.0.0 and ::.
    static const IPAddress& anyIPv4();
    static const IPAddress& anyIPv6();

    Family family() const { return family_; }
    Address address() const;
    bool isIPv4() const { return family_ == Family::IPv4; }
    // The address bytes, 4 or 16, network order.
    std::vector<std::uint8_t> data() const;
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), isIPv4() ? std::size_t{4} : std::size_t{16}}; }

    // Numeric text (10.0.0.1, fe80::1), made on each read: every flow holds two
    // addresses, and a kept copy of the text would cost each of them 40 bytes.
    std::string presentation() const;
    std::string description() const { return presentation(); }

    // fc00::/7, fe80::/9 and above, IPv4-mapped local IPv4; 224.0.0.0/24,
    // 169.254/16, 10/8, 172.16/12, 192.168/16. Loopback is not local here.
    bool isLocalNetwork() const;

    // Bitwise AND of two addresses of the same family (a network mask is itself an address).
    friend std::optional<IPAddress> operator&(const IPAddress& a, const IPAddress& b);

    // Same family and same bytes; an IPv4 address never equals its mapped IPv6 form.
    friend bool operator==(const IPAddress& a, const IPAddress& b);
    // Every IPv4 address sorts before every IPv6 one; within a family numerically.
    friend bool operator<(const IPAddress& a, const IPAddress& b);
    friend bool operator<=(const IPAddress& a, const IPAddress& b) { return !(b < a); }
    friend bool operator>(const IPAddress& a, const IPAddress& b) { return b < a; }
    friend bool operator>=(const IPAddress& a, const IPAddress& b) { return !(a < b); }

    std::size_t hash() const;

  private:
    // An IPv4 address in the first four bytes, the rest zero.
    std::array<std::uint8_t, 16> bytes_{};
    Family family_;
};

// Containers write an address as its bytes directly (what encode writes through its own encoder),
// and keyed containers read it from them the same way.
template <>
struct Coding<IPAddress> {
    static void encode(const IPAddress& value, Encoder& encoder) { value.encode(encoder); }
    static IPAddress decode(Decoder& decoder) { return IPAddress(decoder); }
    static ScalarView scalarView(const IPAddress& value) {
        return ScalarView(std::in_place_type<std::span<const std::uint8_t>>, value.bytes());
    }
    static constexpr ScalarKind decodedScalarKind = ScalarKind::data;
    static constexpr std::string_view invalidScalarText = "Invalid IP address length";
    static std::optional<IPAddress> fromScalar(const ScalarValue& bytes) {
        return IPAddress::fromBytes(std::get<CodingData>(bytes).bytes());
    }
    static std::optional<IPAddress> fromBytes(std::span<const std::uint8_t> bytes) {
        return IPAddress::fromBytes(bytes);
    }
};

}  // namespace kestovar

template <>
struct std::hash<kestovar::IPAddress> {
    std::size_t operator()(const kestovar::IPAddress& a) const noexcept { return a.hash(); }
};
