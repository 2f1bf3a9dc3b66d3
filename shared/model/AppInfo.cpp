/*
 * Works out what to show for an application or group: without an override everything comes from
 * the identifier, with one its type decides where key, icon and name come from.
 */
#include "shared/model/AppInfo.h"

#include "platform/log/OutsideText.h"

#include "shared/model/ApplicationDirectory.h"

namespace kestovar {

bool isSystemGroupKey(const std::string& key) {
    return key == "kestovar.group.System" || key == "kestovar.group.SystemNonEssentials";
}

AppInfo::AppInfo(const std::string& identifier, const std::shared_ptr<const Override>& override) {
    const auto fileDisplayName = [&identifier] {
        return bundleNameWithoutExtension(ApplicationDirectory::current()->displayName(identifier));
    };
    if (!override) {
        resolvedBundle = identifier;
        icon = identifier;
        displayName = fileDisplayName();
        return;
    }
    if (override->type() == Override::OverrideType::group) {
        resolvedBundle = override->uniqueKey();
        icon = override->iconPath().value_or("");
        displayName = override->displayName();
    } else {
        resolvedBundle = identifier;
        // An icon path wins over an application path, and the identifier is the last resort.
        if (override->iconPath()) {
            icon = override->iconPath();
        } else if (override->appPath()) {
            icon = override->appPath();
        } else {
            icon = identifier;
        }
        displayName = fileDisplayName();
    }
    allowsBlocking = override->allowsBlocking();
    hidden = override->hidden();
    // Runs after the override's flags are copied, so it has the last word: a group keyed
    // "kestovar.group.System" marked blockable and visible still ends up unblockable and hidden.
    if (isSystemGroupKey(resolvedBundle)) {
        allowsBlocking = false;
        hidden = true;
    }
}

std::string AppInfo::description() const {
    return "bundle:" + escapedOutsideText(resolvedBundle) + " icon:" +
           escapedOutsideText(renderOptional(icon)) + " name:" + escapedOutsideText(displayName);
}

}  // namespace kestovar
