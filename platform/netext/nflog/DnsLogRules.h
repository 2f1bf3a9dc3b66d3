#pragma once
// The nft table of ours that copies DNS packets (UDP and TCP port 53) to a
// netfilter log group: queries on the way out, answers on the way in. Logging
// only copies: no packet waits for us, and none is dropped.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestovar {

struct DnsLogRules {
    std::string table = "kestovar";  // in the inet family
    std::uint16_t group = 5353;
    std::filesystem::path nft;       // empty: /usr/sbin/nft, else /sbin/nft

    // Prefixes that tell the two directions apart.
    static constexpr const char* outboundPrefix = "kestovar-dns-out";
    static constexpr const char* inboundPrefix = "kestovar-dns-in";

    // The ruleset text: replaces a table of this name left by an earlier run.
    std::string ruleset() const;
    // Installs (or replaces) the table; why it failed, or nothing.
    std::optional<std::string> install() const;
    // Removes the table; removing one that is not there is no error.
    std::optional<std::string> remove() const;

    std::filesystem::path nftProgram() const;
};

}  // namespace kestovar
