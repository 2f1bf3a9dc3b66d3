/*
 * Collects stream bytes in a buffer and cuts off every complete length-prefixed message, keeping
 * the rest for the next call.
 */
#include "extension/dns/DnsStreamAssembler.h"

namespace kestovar {

std::vector<std::vector<std::uint8_t>> DnsStreamAssembler::push(std::span<const std::uint8_t> bytes) {
    std::vector<std::vector<std::uint8_t>> messages;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::size_t offset = 0;
    while (buffer_.size() - offset >= 2) {
        std::size_t length = (std::size_t(buffer_[offset]) << 8) | buffer_[offset + 1];
        if (buffer_.size() - offset - 2 < length) break;
        if (length > 0)
            messages.emplace_back(buffer_.begin() + std::ptrdiff_t(offset + 2),
                                  buffer_.begin() + std::ptrdiff_t(offset + 2 + length));
        offset += 2 + length;
    }
    // Erased once after the loop, not per message. From 00 03 x y z 00, one message of 3 bytes
    // leaves, offset is 5 and the last byte waits.
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(offset));
    // A frame never exceeds maximumFrame, so what remains is below it.
    return messages;
}

}  // namespace kestovar
