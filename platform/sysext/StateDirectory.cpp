/*
 * Picks the session state folder: an absolute KESTOVAR_STATE_DIR, or defaultsDirectory() when it
 * is unset, empty or relative.
 */
#include "platform/sysext/StateDirectory.h"

#include <cstdlib>

#include "platform/defaults/DefaultsLocation.h"

namespace kestovar {

std::filesystem::path sessionStateDirectory() {
    if (const char* dir = std::getenv("KESTOVAR_STATE_DIR"); dir && *dir == '/') return dir;
    return defaultsDirectory();
}

}  // namespace kestovar
