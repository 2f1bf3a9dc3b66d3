/*
 * Stores an address as raw network-order bytes with a family, and parses, prints, classifies and
 * orders it. System structures, byte spans, text and decoded data all end in the two copying
 * constructors, which leave the tail of an IPv4 address zero. Equality compares the whole array
 * and depends on that tail, so new code that writes bytes_ must keep it. The other operations use
 * the family to choose between 4 and 16 bytes.
 */
#include "shared/model/IPAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace kestovar {
namespace {

std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

bool isLocalIPv4(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    if (a == 224 && b == 0 && c == 0) return true;
    if (a == 169 && b == 254) return true;
    if (a == 10) return true;
    if (a == 172 && b >= 16 && b <= 31) return true;
    return a == 192 && b == 168;
}

// Replaces ill-formed UTF-8 sequences by U+FFFD (the text of inet_ntop is ASCII,
// so this only guards against a broken system library).
std::string repairedUtf8(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

}  // namespace

IPAddress::IPAddress(const in_addr& address) : family_(Family::IPv4) {
    // The structure is already in network order, so the bytes are copied without swapping.
    std::memcpy(bytes_.data(), &address, 4);
}

IPAddress::IPAddress(const in6_addr& address) : family_(Family::IPv6) {
    std::memcpy(bytes_.data(), &address, 16);
}

// The family set here is a placeholder, as the member has no default; the assignment at the end
// replaces it along with the bytes.
IPAddress::IPAddress(Decoder& decoder) : family_(Family::IPv4) {
    auto c = decoder.singleValueContainer();
    auto parsed = fromBytes(c.decode<CodingData>().bytes());
    if (!parsed) throw DecodingError::dataCorruptedError(c, std::string(Coding<IPAddress>::invalidScalarText));
    *this = *parsed;
}

void IPAddress::encode(Encoder& encoder) const {
    encoder.singleValueContainer().encode(bytes());
}

std::optional<IPAddress> IPAddress::fromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 4) {
        in_addr a{};
        // Copied rather than cast, because the span's bytes need not be aligned for the structure.
        std::memcpy(&a, bytes.data(), 4);
        return IPAddress(a);
    }
    if (bytes.size() == 16) {
        in6_addr a{};
        std::memcpy(&a, bytes.data(), 16);
        return IPAddress(a);
    }
    return std::nullopt;
}

std::optional<IPAddress> IPAddress::fromString(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not guarantee.
    std::string s(text);
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return IPAddress(v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return IPAddress(v6);
    return std::nullopt;
}

const IPAddress& IPAddress::anyIPv4() {
    // Built on the first call and shared from then on; the dereference relies on the literal being
    // a valid address.
    static const IPAddress any = *fromString("0.0.0.0");
    return any;
}

const IPAddress& IPAddress::anyIPv6() {
    static const IPAddress any = *fromString("::");
    return any;
}

std::vector<std::uint8_t> IPAddress::data() const {
    auto b = bytes();
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

IPAddress::Address IPAddress::address() const {
    if (isIPv4()) {
        in_addr a{};
        std::memcpy(&a, bytes_.data(), 4);
        return a;
    }
    in6_addr a{};
    std::memcpy(&a, bytes_.data(), 16);
    return a;
}

std::string IPAddress::presentation() const {
    if (isIPv4()) {
        // Dotted decimal as inet_ntop writes it, without its printf: every new flow's endpoints are shown.
        std::string text;
        // 15 characters is the longest form, 255.255.255.255.
        text.reserve(15);
        for (int i = 0; i < 4; ++i) {
            if (i) text.push_back('.');
            const unsigned octet = bytes_[static_cast<std::size_t>(i)];
            if (octet >= 100) text.push_back(static_cast<char>('0' + octet / 100));
            // The test is on the octet, not on the digit, so that inner zeros stay: 207 writes 2,
            // then 20 % 10 = 0, then 7.
            if (octet >= 10) text.push_back(static_cast<char>('0' + octet / 10 % 10));
            text.push_back(static_cast<char>('0' + octet % 10));
        }
        return text;
    }
    // Zeroed, so the text is empty rather than undefined if inet_ntop fails.
    char buffer[INET6_ADDRSTRLEN] = {};
    in6_addr a{};
    std::memcpy(&a, bytes_.data(), 16);
    inet_ntop(AF_INET6, &a, buffer, INET6_ADDRSTRLEN);
    return repairedUtf8(buffer);
}

bool IPAddress::isLocalNetwork() const {
    const std::uint8_t* b = bytes_.data();
    if (isIPv4()) return isLocalIPv4(b[0], b[1], b[2]);
    // The prefix fc00::/7 leaves the lowest bit of the first byte free, hence two values.
    if (b[0] == 0xFC || b[0] == 0xFD) return true;
    if (b[0] == 0xFE && b[1] >= 0x80) return true;
    for (int i = 0; i < 10; ++i) {
        if (b[i] != 0) return false;
    }
    if (b[10] == 0xFF && b[11] == 0xFF) return isLocalIPv4(b[12], b[13], b[14]);
    return false;
}

std::optional<IPAddress> operator&(const IPAddress& a, const IPAddress& b) {
    if (a.isIPv4() != b.isIPv4()) return std::nullopt;
    std::vector<std::uint8_t> x = a.data();
    const std::vector<std::uint8_t> y = b.data();
    for (std::size_t i = 0; i < x.size(); ++i) x[i] &= y[i];
    return IPAddress::fromData(x);
}

bool operator==(const IPAddress& a, const IPAddress& b) {
    // The unused bytes of an IPv4 address are zero in both.
    return a.family_ == b.family_ && a.bytes_ == b.bytes_;
}

bool operator<(const IPAddress& a, const IPAddress& b) {
    if (a.isIPv4() != b.isIPv4()) return a.isIPv4();
    const std::uint8_t* x = a.bytes_.data();
    const std::uint8_t* y = b.bytes_.data();
    if (a.isIPv4()) return bigEndian(x, 4) < bigEndian(y, 4);
    // Sixteen bytes do not fit one integer, so the upper halves decide and the lower ones count
    // only on a tie.
    const std::uint64_t xHigh = bigEndian(x, 8), yHigh = bigEndian(y, 8);
    if (xHigh != yHigh) return xHigh < yHigh;
    return bigEndian(x + 8, 8) < bigEndian(y + 8, 8);
}

std::size_t IPAddress::hash() const {
    std::size_t h = 1469598103934665603ull;
    // Covers just the bytes in use. Equal addresses have equal bytes and so equal hashes, as
    // unordered containers require.
    for (const std::uint8_t byte : bytes()) h = (h ^ byte) * 1099511628211ull;
    return h;
}

}  // namespace kestovar
