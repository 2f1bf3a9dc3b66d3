#pragma once
// What the filter needs of one DNS message: header bits, the questions and
// the answer records (host addresses and aliases). Parsed with ldns; anything
// malformed is an error with a readable text, never a partial message.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "shared/model/IPAddress.h"

namespace kestovar {

struct DnsQuestion {
    std::string name;  // as written, with its final "."
    std::uint16_t type = 0;
    std::uint16_t klass = 0;

    // "<name> <class> <type>", both numbers in decimal.
    std::string description() const;
    // Names compare without regard to ASCII case, as DNS does.
    bool matches(const DnsQuestion& other) const;
};

struct DnsAnswerRecord {
    enum class Kind { ipv4, ipv6, alias, other };
    Kind kind = Kind::other;
    std::string owner;                    // with its final "."
    std::optional<IPAddress> address;     // ipv4 and ipv6
    std::optional<std::string> canonical; // alias
    std::uint32_t ttl = 0;                // seconds; 0 in a multicast answer withdraws the record
};

struct DnsMessage {
    std::uint16_t id = 0;
    bool isResponse = false;
    bool truncated = false;
    std::uint8_t responseCode = 0;  // 0 no error, 3 no such name
    std::vector<DnsQuestion> questions;
    std::vector<DnsAnswerRecord> answers;
};

struct DnsParseError {
    std::string description;
};

using DnsParseResult = std::variant<DnsMessage, DnsParseError>;

// A bare message, as one UDP datagram carries it.
DnsParseResult parseDnsMessage(std::span<const std::uint8_t> bytes);
// A message preceded by its two-byte big-endian length, as DNS over TCP frames
// it; the length must match the bytes that follow exactly.
DnsParseResult parseFramedDnsMessage(std::span<const std::uint8_t> bytes);

// Case-insensitive comparison of two DNS names, ignoring one final ".".
bool sameDnsName(std::string_view a, std::string_view b);

}  // namespace kestovar
