/*
 * Links the login items packed inside an application bundle to the autostart entries that start
 * them. Enabling looks the item up in the bundle and registers its program; disabling and asking
 * for the state use the identifier alone, so they work even when the bundle no longer holds the
 * item.
 */
#include "platform/loginitem/LoginItemService.h"

#include <unistd.h>

#include "platform/bundle/Bundle.h"
#include "platform/process/BundlePrograms.h"

namespace kestovar {

LoginItemService::LoginItemService() : LoginItemService(Bundle::main().bundlePath(), AutostartEntries()) {}

LoginItemService::LoginItemService(std::filesystem::path applicationBundle, AutostartEntries entries)
    : applicationBundle_(std::move(applicationBundle)), entries_(std::move(entries)) {}

std::optional<LoginItem> LoginItemService::findLoginItem(const std::string& identifier, std::string& error) const {
    auto folder = applicationBundle_ / "Contents" / "Library" / "LoginItems";
    std::error_code ec;
    // A folder that cannot be opened sets the error code and ends the loop at once, giving the
    // same "No login item" answer as an empty one.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        Bundle item(it->path());
        if (item.bundleIdentifier() != identifier) continue;
        auto program = programOfBundle(item);
        if (!program || ::access(program->c_str(), X_OK) != 0) {
            error = "The login item " + identifier + " has no program to run";
            return std::nullopt;
        }
        // Session settings show the application's name for it.
        auto name = Bundle(applicationBundle_).objectForInfoDictionaryKey("CFBundleName");
        // The item's own name is the second choice and the identifier the last.
        if (!name || !name->stringPtr()) name = item.objectForInfoDictionaryKey("CFBundleName");
        return LoginItem{identifier, name && name->stringPtr() ? *name->stringPtr() : identifier,
                         std::filesystem::absolute(*program)};
    }
    error = "No login item " + identifier + " in " + folder.string();
    return std::nullopt;
}

bool LoginItemService::setEnabled(const std::string& identifier, bool enabled, std::string& error) const {
    if (!enabled) return entries_.unregisterItem(identifier, error);
    auto item = findLoginItem(identifier, error);
    // When the lookup fails nothing is written, and the error text is the lookup's.
    return item && entries_.registerItem(*item, error);
}

LoginItemState LoginItemService::state(const std::string& identifier) const { return entries_.state(identifier); }

}  // namespace kestovar
