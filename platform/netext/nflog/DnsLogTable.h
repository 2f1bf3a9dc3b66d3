#pragma once
// Our nft table (DnsLogRules), made over a netfilter netlink socket of our own
// and owned by it: the kernel removes the table when that socket closes, so a
// program that dies, even by SIGKILL, leaves no rule logging to a group that
// nobody reads. Only the owner may change the table: a table of the name that
// another live program owns is refused; one without an owner (left by an
// earlier kind of run, or made with nft) is replaced.
//
// The socket belongs to the network namespace of the thread that installs.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/netext/nflog/DnsLogRules.h"

struct mnl_socket;

namespace kestovar {

class DnsLogTable {
  public:
    explicit DnsLogTable(DnsLogRules rules);
    ~DnsLogTable();  // the socket closes: the table goes with it
    DnsLogTable(const DnsLogTable&) = delete;
    DnsLogTable& operator=(const DnsLogTable&) = delete;

    // Makes the table in one transaction; why it could not, or nothing.
    std::optional<std::string> install();
    // Deletes the table now and lets the socket go; why the delete failed, or nothing.
    std::optional<std::string> remove();
    bool installed() const { return socket_ != nullptr; }

    const DnsLogRules& rules() const { return rules_; }

  private:
    const DnsLogRules rules_;
    mnl_socket* socket_ = nullptr;
    std::uint32_t sequence_ = 0;
};

}  // namespace kestovar
