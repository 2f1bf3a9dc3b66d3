#include "platform/xpcconnection/ServicePath.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kestovar::xpc {

namespace {

constexpr std::string_view kSystemDirectory = "/run/kestovar";

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

bool isValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > 80 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::filesystem::path> listeningDirectory() {
    if (auto dir = environmentPath("KESTOVAR_RUNTIME_DIR")) return dir;
    if (auto dir = environmentPath("XDG_RUNTIME_DIR")) return *dir / "kestovar";
    if (::geteuid() == 0) return std::filesystem::path(kSystemDirectory);
    return std::nullopt;
}

std::vector<std::filesystem::path> serviceSocketCandidates(std::string_view name) {
    if (!isValidServiceName(name)) return {};
    if (auto dir = environmentPath("KESTOVAR_RUNTIME_DIR")) return {serviceSocketPath(*dir, name)};
    std::vector<std::filesystem::path> paths;
    if (auto dir = environmentPath("XDG_RUNTIME_DIR"))
        paths.push_back(serviceSocketPath(*dir / "kestovar", name));
    paths.push_back(serviceSocketPath(std::filesystem::path(kSystemDirectory), name));
    return paths;
}

std::filesystem::path serviceSocketPath(const std::filesystem::path& directory, std::string_view name) {
    return directory / (std::string(name) + ".socket");
}

}  // namespace kestovar::xpc
