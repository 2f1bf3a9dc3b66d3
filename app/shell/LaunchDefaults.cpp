/*
 * Tests whether the key is present, not what it holds, and logs an error before it writes the
 * fallback.
 */
#include "app/shell/LaunchDefaults.h"

namespace kestovar {

void seedUserChosenProfileType(UserDefaults& defaults, const Logger& log) {
    if (defaults.object("UserChosenProfileType")) return;
    log.error("User-chosen profile type not set, using profile type");
    defaults.set("UserChosenProfileType", PlistValue(defaults.integerValue("ProfileType").value_or(0)));
}

}  // namespace kestovar
