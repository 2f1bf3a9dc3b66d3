#include "app/profiles/ProfileNames.h"

#include "platform/bundle/Localized.h"

namespace kestovar {

std::string localizedDefaultProfileName() {
    return localized("Default", "Default profile name used when no other is active");
}

std::optional<std::string> localizedReservedName(const std::string& name) {
    if (name == noProfileName) return localizedDefaultProfileName();
    if (name == autoProfilesName) return localized("Automatically created", "Automatically created profiles group header");
    if (name == manualProfilesName) return localized("User created", "User-created profiles group header");
    return std::nullopt;
}

bool isReservedProfileName(const std::string& name) {
    // The prefix is kept for the tree's own items; a name from outside must
    // not look like one, nor like the default profile's shown name.
    return name.rfind("___KV", 0) == 0 || name == localizedDefaultProfileName() || name == "Default";
}

}  // namespace kestovar
