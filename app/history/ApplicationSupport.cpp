#include "app/history/ApplicationSupport.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/log/Log.h"

namespace kestovar {
namespace {

std::optional<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
    // No HOME in the environment: the account's own home, never a shared folder.
    if (const passwd* account = getpwuid(getuid()); account && account->pw_dir && *account->pw_dir == '/') {
        return std::filesystem::path(account->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> applicationSupportDirectory() {
    std::filesystem::path base;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome == '/') {
        base = dataHome;
    } else if (auto home = homeFolder()) {
        base = *home / ".local" / "share";
    } else {
        return std::nullopt;
    }
    const auto folder = base / "kestovar";
    std::error_code error;
    std::filesystem::create_directories(base, error);
    if (!error && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::error_code(errno, std::generic_category());
    }
    // An existing folder made with the umask's modes is closed to others too.
    if (!error && ::chmod(folder.c_str(), 0700) != 0) error = std::error_code(errno, std::generic_category());
    if (error) plainLog("Error creating directory " + folder.string());
    return folder;
}

}  // namespace kestovar
