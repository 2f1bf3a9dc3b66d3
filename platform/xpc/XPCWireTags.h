#pragma once
// The building blocks of the frame form (see XPCWireFormat.h): header, object
// tags and little-endian numbers, shared by every writer and reader of frames.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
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

// One load or store on a little-endian host (the byte loop is not merged into one at -O2).
template <class U>
inline void putLittle(std::uint8_t* out, U v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &v, sizeof(U));
    } else {
        for (std::size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

template <class U>
inline U getLittle(const std::uint8_t* in) {
    U v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, in, sizeof(U));
    } else {
        for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    }
    return v;
}

inline std::uint64_t loadWord(const void* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline std::uint32_t loadHalfWord(const void* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the word holds a zero byte.
inline bool hasZeroByte(std::uint64_t w) {
    return ((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) != 0;
}
inline bool hasZeroByte(std::uint32_t w) {
    return ((w - 0x01010101u) & ~w & 0x80808080u) != 0;
}

// Where the first NUL of `n` bytes at `p` is, or nullptr. Names and short texts are scanned
// in place, a word at a time; longer ones through memchr.
inline const char* findNul(const char* p, std::size_t n) {
    if (n > 64) return static_cast<const char*>(std::memchr(p, 0, n));
    std::size_t i = 0;
    if (n >= 8) {
        // Whole words, then the last eight bytes (overlapping what was read).
        while (i + 8 <= n && !hasZeroByte(loadWord(p + i))) i += 8;
        if (i + 8 > n && !hasZeroByte(loadWord(p + n - 8))) return nullptr;
    } else if (n >= 4) {
        // Four bytes from each end.
        if (!hasZeroByte(loadHalfWord(p)) && !hasZeroByte(loadHalfWord(p + n - 4))) return nullptr;
    }
    for (; i < n; ++i)
        if (p[i] == 0) return p + i;
    return nullptr;
}

// `text` up to its first NUL: the part of a key that a frame's name can hold.
inline std::string_view textBeforeNul(std::string_view text) {
    const char* nul = findNul(text.data(), text.size());
    return nul ? text.substr(0, static_cast<std::size_t>(nul - text.data())) : text;
}

// Whether every byte of `text` is below 0x80 (valid UTF-8 as it stands): eight bytes at a time.
inline bool isPlainASCII(std::string_view text) {
    constexpr std::uint64_t high = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        if (loadWord(text.data() + i) & high) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// Whether `n` bytes at `a` and `b` are equal; short runs compared in place, a word at a time.
inline bool sameBytes(const void* a, const void* b, std::size_t n) {
    if (n > 64) return std::memcmp(a, b, n) == 0;
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    if (n >= 8) {
        // Whole words, then the last eight bytes (overlapping what was compared).
        for (std::size_t i = 0; i + 8 <= n; i += 8)
            if (loadWord(x + i) != loadWord(y + i)) return false;
        return loadWord(x + n - 8) == loadWord(y + n - 8);
    }
    if (n >= 4) return loadHalfWord(x) == loadHalfWord(y) && loadHalfWord(x + n - 4) == loadHalfWord(y + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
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
