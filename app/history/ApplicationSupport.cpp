#include "app/history/ApplicationSupport.h"

#include <cstdlib>
#include <system_error>

#include "platform/log/Log.h"

namespace kestovar {

std::filesystem::path applicationSupportDirectory() {
    std::filesystem::path base;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome == '/') {
        base = dataHome;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    const auto folder = base / "kestovar";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) plainLog("Error creating directory " + folder.string());
    return folder;
}

}  // namespace kestovar
