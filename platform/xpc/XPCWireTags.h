#pragma once
// The building blocks of the frame form (see XPCWireFormat.h): header, object
// tags and little-endian numbers, shared by every writer and reader of frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestovar::xpc_wire {

inline constexpr std::uint8_t kMagic0 = 'K';
inline constexpr std::uint8_t kMagic1 = 'X';
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 3;
inline constexpr std::size_t kDepthCeiling = 1024;  // keeps recursion far from the stack's end

enum Tag : std::uint8_t {
    tagNull = 0,
    tagFalse = 1,
    tagTrue = 2,
    tagInt64 = 3,
    tagUInt64 = 4,
    tagDouble = 5,
    tagString = 6,
    tagData = 7,
    tagArray = 8,
    tagDictionary = 9,
    tagUUID = 10,
    tagDate = 11,
    tagEndpoint = 12,
};

template <class U>
inline void putLittle(std::uint8_t* out, U v) {
    for (std::size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <class U>
inline U getLittle(const std::uint8_t* in) {
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    return v;
}

inline std::uint64_t doubleBits(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

inline double doubleFromBits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace kestovar::xpc_wire
