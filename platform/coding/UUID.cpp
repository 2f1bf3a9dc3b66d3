/*
 * Makes version 4 identifiers from random bytes and converts identifiers to and from their
 * 36-character hyphenated text, with the parser and the writer keeping to the same 8-4-4-4-12
 * layout.
 */
#include "platform/coding/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace kestovar {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from what is already filled.
void fillRandom(UUID::Bytes& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel source (very old kernel or seccomp): fall back on the library's device.
            std::random_device device;
            // Starts over from the first byte, replacing any partial kernel output.
            for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
            return;
        }
    }
}

}  // namespace

UUID UUID::random() {
    Bytes bytes;
    fillRandom(bytes);
    // Keeps the low four bits and forces the high ones: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        // Stays in bounds: the 36-character length and even-sized groups put the last pair at 34
        // and 35.
        int lo = hexValue(text[i + 1]);
        // The -1 for a non-digit must be caught before the shift below.
        if (hi < 0 || lo < 0 || isHyphenPosition(i + 1)) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Every flow's identifier is written out several times: no growth checks per character.
    char text[36];
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Byte indexes, not text positions: four bytes are eight digits, so the first hyphen lands
        // at position 8.
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        text[at++] = digits[bytes_[i] >> 4];
        text[at++] = digits[bytes_[i] & 0x0F];
    }
    // The buffer has no terminating null, hence the explicit length.
    return std::string(text, sizeof text);
}

}  // namespace kestovar
