#pragma once
// Which flows skip the rules as DNS: queries to the resolvers this machine is
// configured with (the nameservers of resolv.conf) on port 53, and multicast
// DNS (224.0.0.251 or ff02::fb on port 5353). The provider keeps peeking such
// flows so that the DNS cache sees their answers. Any other flow to port 53 or
// 5353 is decided by the rules like every flow: a program cannot slip past a
// block by talking to a server of its own on a DNS port.
//
// resolv.conf is read on first use and again when its identity, size or
// modification time changed, checked at most once per checkInterval on the
// given clock. Used on one queue only (the model queue).
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "shared/model/Endpoint.h"

namespace kestovar {

class DnsExemption {
  public:
    static constexpr const char* defaultResolvConfPath = "/etc/resolv.conf";
    static constexpr double checkInterval = 1.0;

    explicit DnsExemption(std::filesystem::path resolvConf = defaultResolvConfPath);

    // True for a flow to a configured resolver on port 53 or to multicast DNS.
    bool isExempt(const Endpoint& remote, const Clock& clock);
    // The configured resolvers as last read.
    const std::set<IPAddress>& resolvers(const Clock& clock);

    // Reads the resolvers from this file from now on.
    void setPath(std::filesystem::path resolvConf);
    // These resolvers from now on, whatever any file says (the network of a
    // scripted scenario); setPath() goes back to a file.
    void setResolvers(std::set<IPAddress> resolvers);
    const std::filesystem::path& path() const { return path_; }

    // The nameserver addresses of a resolv.conf text; the local host when none is
    // listed (what the system resolver then asks). Lines it cannot read are skipped.
    static std::set<IPAddress> parseNameservers(std::string_view text);

  private:
    struct FileStamp {
        std::uintmax_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool exists = false;
        bool operator==(const FileStamp&) const = default;
    };
    void refreshIfDue(const Clock& clock);
    FileStamp stamp() const;

    std::filesystem::path path_;
    std::set<IPAddress> resolvers_;
    std::optional<FileStamp> stamp_;
    std::optional<double> lastCheck_;
    bool fixed_ = false;
};

}  // namespace kestovar
