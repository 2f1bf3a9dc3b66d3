#pragma once
// Cuts one direction of a DNS-over-TCP stream into messages: a data event may
// hold several length-framed messages, or only part of one. What is kept
// between events is bounded by the largest frame (two length bytes and at
// most 65535 bytes of message).
#include <cstdint>
#include <span>
#include <vector>

namespace kestovar {

class DnsStreamAssembler {
  public:
    static constexpr std::size_t maximumFrame = 2 + 65535;

    // Appends the bytes and returns each message completed by them (without
    // its length prefix), in stream order. A zero-length frame carries no
    // message and is skipped.
    std::vector<std::vector<std::uint8_t>> push(std::span<const std::uint8_t> bytes);

    // Bytes held for a message not yet complete.
    std::size_t pending() const { return buffer_.size(); }

  private:
    std::vector<std::uint8_t> buffer_;
};

}  // namespace kestovar
