/*
 * Writes the DNS logging table as nft ruleset text and has the nft program apply it. Installing
 * and removing take the same path: the table name is checked, the text is built, applyRuleset puts
 * it in a temporary file and nft runs on that file. Both give back nothing on success, or a
 * message that names the table and the cause.
 */
#include "platform/netext/nflog/DnsLogRules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sysext/SystemdUnit.h"

namespace kestovar {

// An explicit path wins and is not checked here. When neither usual place holds an executable, the
// first is returned all the same, so a missing nft shows up only when it is run.
std::filesystem::path DnsLogRules::nftProgram() const {
    if (!nft.empty()) return nft;
    for (const char* candidate : {"/usr/sbin/nft", "/sbin/nft"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return "/usr/sbin/nft";
}

// With the default table and group, the outgoing UDP rule reads: udp dport 53 log prefix
// "kestovar-dns-out" group 5353. The prefixes must stay those the packet reader compares with.
std::string DnsLogRules::ruleset() const {
    const std::string g = std::to_string(group);
    const std::string out = std::string("log prefix \"") + outboundPrefix + "\" group " + g;
    const std::string in = std::string("log prefix \"") + inboundPrefix + "\" group " + g;
    // Declaring the table first makes the delete succeed when none was there.
    return "table inet " + table + " {}\n"
           "delete table inet " + table + "\n"
           "table inet " + table + " {\n"
           "  chain dns_out {\n"
           "    type filter hook output priority -150; policy accept;\n"
           "    udp dport 53 " + out + "\n"
           "    tcp dport 53 " + out + "\n"
           "  }\n"
           "  chain dns_in {\n"
           "    type filter hook input priority -150; policy accept;\n"
           "    udp sport 53 " + in + "\n"
           "    tcp sport 53 " + in + "\n"
           // Multicast DNS announcements name the hosts of the local link.
           "    udp sport 5353 " + in + "\n"
           "  }\n"
           "}\n";
}

namespace {

// nft reads the ruleset from a private file, so that it applies in one transaction.
std::optional<std::string> applyRuleset(const std::filesystem::path& nft, const std::string& text) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char path[] = "/tmp/kestovar-nft-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return "cannot write the ruleset";
    // A short write counts as a failure; nft must not see half a ruleset.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    std::string why;
    // The file has to outlive the run, so it is unlinked only after nft has finished.
    const int status = written ? runAndWait(nft, {"-f", path}, &why) : -1;
    ::unlink(path);
    if (!written) return "cannot write the ruleset";
    if (status != 0) return why.empty() ? "nft failed with status " + std::to_string(status) : why;
    return std::nullopt;
}

// The name goes into the ruleset unquoted, where a space or a brace would change the statement. 64
// characters pass; 65, or none, do not.
bool isTableName(const std::string& name) {
    return !name.empty() && name.size() <= 64 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

}  // namespace

std::optional<std::string> DnsLogRules::install() const {
    if (!isTableName(table)) return "invalid table name " + table;
    if (auto why = applyRuleset(nftProgram(), ruleset())) return "cannot install table " + table + ": " + *why;
    return std::nullopt;
}

std::optional<std::string> DnsLogRules::remove() const {
    if (!isTableName(table)) return "invalid table name " + table;
    // Declared first, the table is there to delete even when it was not.
    if (auto why = applyRuleset(nftProgram(), "table inet " + table + " {}\ndelete table inet " + table + "\n"))
        return "cannot remove table " + table + ": " + *why;
    return std::nullopt;
}

}  // namespace kestovar
