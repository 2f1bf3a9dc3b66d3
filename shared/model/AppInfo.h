#pragma once
// Display information of an application or group (key, icon, name, flags),
// built from an optional override; the profile editor shows it.
#include <memory>
#include <optional>
#include <string>

#include "shared/model/Override.h"

namespace kestovar {

class AppInfo {
  public:
    AppInfo(const std::string& identifier, const std::shared_ptr<const Override>& override);

    std::string resolvedBundle;
    std::optional<std::string> icon;
    bool hidden = false;
    std::string displayName;
    bool allowsBlocking = true;

    // "bundle:<key> icon:<icon or nil> name:<name>"
    std::string description() const;
};

// "kestovar.group.System" and "kestovar.group.SystemNonEssentials": never blockable, always hidden.
bool isSystemGroupKey(const std::string& key);

}  // namespace kestovar
