/*
 * Maps service names to socket paths and probes whether something listens there. The environment
 * is read again on each call, and an explicit runtime directory overrides the other locations.
 * Listening uses one directory, while clients may have several candidates to try in order.
 */
#include "platform/xpcconnection/ServicePath.h"

#include "platform/core/AtomicFile.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <string>

namespace kestovar::xpc {

namespace {

constexpr std::string_view kSystemDirectory = "/run/kestovar";

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so the next location is considered.
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

// In /run/kestovar, an 80-character name gives 13 + 1 + 80 + 7 = 101 bytes, within Linux's
// 108-byte sun_path.
bool isValidServiceName(std::string_view name) {
    // A plain file name, short enough that the socket path fits sun_path.
    return name.size() <= 80 && isPlainFileName(name);
}

std::optional<std::filesystem::path> listeningDirectory() {
    if (auto dir = environmentPath("KESTOVAR_RUNTIME_DIR")) return dir;
    if (auto dir = environmentPath("XDG_RUNTIME_DIR")) return *dir / "kestovar";
    if (::geteuid() == 0) return std::filesystem::path(kSystemDirectory);
    return std::nullopt;
}

std::vector<std::filesystem::path> serviceSocketCandidates(std::string_view name) {
    if (!isValidServiceName(name)) return {};
    // The override is the sole candidate: no fallback to a service of the same name elsewhere.
    if (auto dir = environmentPath("KESTOVAR_RUNTIME_DIR")) return {serviceSocketPath(*dir, name)};
    std::vector<std::filesystem::path> paths;
    if (auto dir = environmentPath("XDG_RUNTIME_DIR"))
        paths.push_back(serviceSocketPath(*dir / "kestovar", name));
    // Comes last, so a service in the user's own runtime directory is preferred.
    paths.push_back(serviceSocketPath(std::filesystem::path(kSystemDirectory), name));
    return paths;
}

std::filesystem::path serviceSocketPath(const std::filesystem::path& directory, std::string_view name) {
    return directory / (std::string(name) + ".socket");
}

bool serviceAcceptsConnections(std::string_view name) {
    for (const auto& path : serviceSocketCandidates(name)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An equal size is skipped too, which leaves room for the terminating zero that the
        // cleared address supplies.
        if (path.native().size() >= sizeof(address.sun_path)) continue;
        std::memcpy(address.sun_path, path.c_str(), path.native().size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // A socket file left behind without a listener refuses the connection, so the file's
        // existence alone proves nothing.
        const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (accepted) return true;
    }
    return false;
}

}  // namespace kestovar::xpc
