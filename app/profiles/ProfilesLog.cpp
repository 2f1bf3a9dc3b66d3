/*
 * Hands out two shared loggers, each built on its first call.
 */
#include "app/profiles/ProfilesLog.h"

namespace kestovar {

const Logger& profileLog() {
    static const Logger log("Profile");
    return log;
}

const Logger& profileManagerLog() {
    static const Logger log("ProfileManager");
    return log;
}

}  // namespace kestovar
