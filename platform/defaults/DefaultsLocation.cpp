/*
 * Turns a domain name into the path of its defaults file. The folder is looked up in the
 * environment on each call, and an empty variable counts as unset.
 */
#include "platform/defaults/DefaultsLocation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kestovar {
namespace {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// The size is counted in bytes and leaves room for suffixes such as ".json.lock" in a file name.
// Going through unsigned char keeps UTF-8 bytes from 0x80 up from turning negative and being
// refused as control characters.
bool validDomain(std::string_view domain) {
    if (domain.empty() || domain.size() > 200 || domain.front() == '.') return false;
    for (unsigned char c : domain)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::filesystem::path defaultsDirectory() {
    if (const char* dir = std::getenv("KESTOVAR_CONFIG_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "kestovar";
    return homeDirectory() / ".config" / "kestovar";
}

std::filesystem::path defaultsFilePath(std::string_view domain) {
    if (!validDomain(domain)) throw std::invalid_argument("invalid defaults domain name: " + std::string(domain));
    return defaultsDirectory() / (std::string(domain) + ".json");
}

}  // namespace kestovar
