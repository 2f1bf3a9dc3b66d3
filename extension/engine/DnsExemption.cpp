/*
 * Decides whether a remote endpoint is a DNS one: the multicast group on port 5353, or a known
 * resolver on port 53. The resolvers come either from setResolvers, which fixes them, or from a
 * resolv.conf file that is looked at again when a check is due. The file is parsed anew only if
 * its stamp has changed.
 */
#include "extension/engine/DnsExemption.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/log/Log.h"

namespace kestovar {

namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint16_t kMulticastDnsPort = 5353;

bool isMulticastDnsGroup(const IPAddress& address) {
    static const IPAddress v4 = *IPAddress::fromString("224.0.0.251");
    static const IPAddress v6 = *IPAddress::fromString("ff02::fb");
    return address == v4 || address == v6;
}

std::string_view trimmed(std::string_view text) {
    // The carriage return is among the trimmed characters, so files with CRLF line ends parse as
    // well.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

DnsExemption::DnsExemption(std::filesystem::path resolvConf) : path_(std::move(resolvConf)) {}

void DnsExemption::setPath(std::filesystem::path resolvConf) {
    path_ = std::move(resolvConf);
    // Forgetting both the stamp and the check time makes the next query read the new file at once,
    // even if its stamp equals the old one.
    stamp_.reset();
    lastCheck_.reset();
    fixed_ = false;
}

void DnsExemption::setResolvers(std::set<IPAddress> resolvers) {
    resolvers_ = std::move(resolvers);
    // From here on refreshIfDue returns at once and the file no longer replaces this set, until
    // setPath is called.
    fixed_ = true;
    static const Logger log("FilterEngine");
    std::string list;
    for (const auto& address : resolvers_) list += (list.empty() ? "" : ", ") + address.description();
    log.info("DNS resolvers of the flow source: {}", list);
}

std::set<IPAddress> DnsExemption::parseNameservers(std::string_view text) {
    std::set<IPAddress> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (const auto comment = line.find_first_of("#;"); comment != std::string_view::npos)
            line = line.substr(0, comment);
        line = trimmed(line);
        constexpr std::string_view keyword = "nameserver";
        if (!line.starts_with(keyword) || line.size() == keyword.size()) continue;
        if (line[keyword.size()] != ' ' && line[keyword.size()] != '\t') continue;
        std::string_view value = trimmed(line.substr(keyword.size()));
        value = value.substr(0, value.find_first_of(" \t"));
        // A link-local server may carry its interface ("fe80::1%eth0").
        value = value.substr(0, value.find('%'));
        if (auto address = IPAddress::fromString(value)) result.insert(*address);
    }
    // No usable server line means the local host, the default that resolv.conf readers use, so the
    // set is never empty.
    if (result.empty()) result.insert(*IPAddress::fromString("127.0.0.1"));
    return result;
}

DnsExemption::FileStamp DnsExemption::stamp() const {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) return {};
    return FileStamp{static_cast<std::uintmax_t>(info.st_dev),  static_cast<std::uintmax_t>(info.st_ino),
                     static_cast<std::uintmax_t>(info.st_size), info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec,                      true};
}

void DnsExemption::refreshIfDue(const Clock& clock) {
    if (fixed_) return;
    const double now = std::chrono::duration<double>(clock.uptime()).count();
    // A clock reading below the last one also leads to a check; otherwise a clock that went back
    // would hold off checks until it caught up.
    if (lastCheck_ && now >= *lastCheck_ && now - *lastCheck_ < checkInterval) return;
    lastCheck_ = now;
    const FileStamp current = stamp();
    if (stamp_ && *stamp_ == current) return;
    stamp_ = current;
    std::string text;
    // When the file doesn't exist the text stays empty, and parseNameservers falls back to
    // 127.0.0.1.
    if (current.exists) {
        std::ifstream file(path_);
        std::ostringstream contents;
        contents << file.rdbuf();
        text = contents.str();
    }
    resolvers_ = parseNameservers(text);
    static const Logger log("FilterEngine");
    std::string list;
    for (const auto& address : resolvers_) list += (list.empty() ? "" : ", ") + address.description();
    log.info("DNS resolvers from {}: {}", path_.string(), list);
}

const std::set<IPAddress>& DnsExemption::resolvers(const Clock& clock) {
    refreshIfDue(clock);
    return resolvers_;
}

bool DnsExemption::isExempt(const Endpoint& remote, const Clock& clock) {
    // Settled without the resolver list, so port 5353 causes no file check, and a resolver's
    // address on that port doesn't count.
    if (remote.port() == kMulticastDnsPort) return isMulticastDnsGroup(remote.host());
    if (remote.port() != kDnsPort) return false;
    return resolvers(clock).contains(remote.host());
}

}  // namespace kestovar
