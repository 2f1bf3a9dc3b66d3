#pragma once
// A universally unique identifier: 16 bytes, written as 36 upper-case
// hexadecimal characters in groups of 8-4-4-4-12.
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestovar {

class UUID {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The all-zero identifier.
    constexpr UUID() = default;
    constexpr explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier from the system's random source.
    static UUID random();
    // Reads the 36-character form, hexadecimal digits of either case; nothing for any other text.
    static std::optional<UUID> fromString(std::string_view text);

    // The canonical text: upper-case, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    constexpr const Bytes& bytes() const { return bytes_; }

    constexpr auto operator<=>(const UUID&) const = default;
    // As two words: the flow tables compare identifiers on every look-up, and the
    // byte-wise comparison is a call to memcmp.
    constexpr bool operator==(const UUID& other) const {
        if (std::is_constant_evaluated()) return bytes_ == other.bytes_;
        std::uint64_t a[2];
        std::uint64_t b[2];
        std::memcpy(a, bytes_.data(), sizeof a);
        std::memcpy(b, other.bytes_.data(), sizeof b);
        return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
    }

  private:
    Bytes bytes_{};
};

}  // namespace kestovar

template <>
struct std::hash<kestovar::UUID> {
    // Both halves read as words: identifiers made from socket cookies differ
    // only in their second half, which then spreads consecutive cookies over
    // distinct buckets; every new flow hashes its identifier several times.
    std::size_t operator()(const kestovar::UUID& uuid) const noexcept {
        // Each half as a big-endian word: two loads (and byte swaps), not a loop over bytes.
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::memcpy(&high, uuid.bytes().data(), 8);
        std::memcpy(&low, uuid.bytes().data() + 8, 8);
        if constexpr (std::endian::native == std::endian::little) {
            high = __builtin_bswap64(high);
            low = __builtin_bswap64(low);
        }
        return static_cast<std::size_t>((high * 0x9E3779B97F4A7C15ull) ^ low);
    }
};
