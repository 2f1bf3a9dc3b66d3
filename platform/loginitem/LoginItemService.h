#pragma once
// Turning an application's login item on and off, by the login item's bundle
// identifier: the login item is a bundle inside the application bundle's
// Contents/Library/LoginItems, and turning it on registers its program as an
// autostart entry named after that identifier.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/loginitem/AutostartEntries.h"

namespace kestovar {

class LoginItemService {
public:
    // The running program's bundle and the user's autostart entries.
    LoginItemService();
    LoginItemService(std::filesystem::path applicationBundle, AutostartEntries entries);

    // The login item bundle with this identifier; nothing, with `error` said, when there is none.
    std::optional<LoginItem> findLoginItem(const std::string& identifier, std::string& error) const;

    // Registers (the item must be found) or unregisters the login item.
    // False, with `error` said, when that could not be done.
    bool setEnabled(const std::string& identifier, bool enabled, std::string& error) const;
    LoginItemState state(const std::string& identifier) const;

private:
    std::filesystem::path applicationBundle_;
    AutostartEntries entries_;
};

}  // namespace kestovar
