/*
 * Decides which user besides root may connect and whether a connected process is the installed
 * application. The user is worked out from the effective uid and an environment value, while the
 * program is recognised by comparing its /proc link with the expected path. Doubtful input narrows
 * access: an unknown user leaves root alone, and an unreadable process does not match a configured
 * executable.
 */
#include "extension/service/ServicePeers.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/log/Log.h"

namespace kestovar {

namespace {

const Logger& servicePeersLog() {
    static const Logger log("XPC Listener");
    return log;
}

// Text that is a number from end to end is a uid, so "1000" gives 1000 without an account lookup.
// "1000x", or a number too large to parse, is looked up as an account name instead.
std::optional<uid_t> userNamed(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned long number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) {
        // The highest uid_t value, (uid_t)-1, is the system's "no user" marker, so it and anything
        // above are refused before the cast could wrap them.
        if (number >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
        return static_cast<uid_t>(number);
    }
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    std::string name(text);
    if (::getpwnam_r(name.c_str(), &entry, buffer, sizeof(buffer), &found) != 0 || !found) return std::nullopt;
    return found->pw_uid;
}

}  // namespace

bool ServicePeers::admits(const xpc::PeerCredentials& credentials) const {
    return credentials.euid == 0 || credentials.euid == allowedUser;
}

bool ServicePeers::isApplication(pid_t pid) const {
    if (noApplication) return false;
    if (!applicationExecutable) return true;
    auto executable = executableOfProcess(pid);
    if (!executable) return false;
    std::error_code error;
    // The /proc link is already resolved, so an expected path that goes through a symlink must be
    // resolved too or the two would never be equal.
    auto expected = std::filesystem::weakly_canonical(*applicationExecutable, error);
    if (error) expected = *applicationExecutable;
    return *executable == expected;
}

uid_t configuredFilterUser(uid_t effectiveUser, const char* variable) {
    if (effectiveUser != 0) {
        // A value that names nobody falls back to effectiveUser here, so only a known, different
        // user is logged.
        if (variable && userNamed(variable).value_or(effectiveUser) != effectiveUser)
            servicePeersLog().error("{} names another user than the one the filter runs as; serving user {}",
                           kFilterUserVariable, static_cast<long>(effectiveUser));
        return effectiveUser;
    }
    if (!variable) {
        servicePeersLog().error("No user configured ({} is not set): only root may use the service", kFilterUserVariable);
        return 0;
    }
    auto user = userNamed(variable);
    if (!user) {
        servicePeersLog().error("{}={} names no known user: only root may use the service", kFilterUserVariable, variable);
        return 0;
    }
    return *user;
}

uid_t configuredFilterUser() { return configuredFilterUser(::geteuid(), std::getenv(kFilterUserVariable)); }

std::optional<std::filesystem::path> executableOfProcess(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    // A program replaced on disk (an update) keeps running as itself.
    static constexpr std::string_view deleted = " (deleted)";
    std::string text = target.string();
    // "/opt/app (deleted)" becomes "/opt/app".
    if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return std::filesystem::path(text);
}

}  // namespace kestovar
