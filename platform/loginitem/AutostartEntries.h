#pragma once
// Login items as XDG autostart entries: "<user dir>/<identifier>.desktop",
// the user dir being $XDG_CONFIG_HOME/autostart. A session started by the
// user runs the entry's program when it opens.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestovar {

struct LoginItem {
    std::string identifier;           // the entry's file name without ".desktop"
    std::string name;                 // shown by session settings
    std::filesystem::path program;    // absolute; run without arguments
};

enum class LoginItemStatus {
    notRegistered,  // no entry of ours (or of the system) names the item
    enabled,        // an entry runs the item at login
    disabled,       // an entry exists but is hidden or switched off
};
const char* loginItemStatusName(LoginItemStatus status);

struct LoginItemState {
    LoginItemStatus status = LoginItemStatus::notRegistered;
    // The program the effective entry runs, when it can be read.
    std::optional<std::filesystem::path> program;
    std::filesystem::path entryPath;  // the effective entry, when there is one
};

class AutostartEntries {
public:
    // The user's autostart folder and the system's ones ($XDG_CONFIG_DIRS).
    AutostartEntries();
    AutostartEntries(std::filesystem::path userDirectory, std::vector<std::filesystem::path> systemDirectories);

    const std::filesystem::path& userDirectory() const { return userDirectory_; }

    // An identifier may hold letters, digits, '.', '-' and '_' only.
    static bool isValidIdentifier(const std::string& identifier);

    // Writes the user's entry (atomically). False with `error` set when the
    // item cannot be represented or the file cannot be written.
    bool registerItem(const LoginItem& item, std::string& error) const;
    // Removes the user's entry; when the system also carries one, leaves a
    // hidden entry in the user's folder that masks it. Removing what is not
    // there succeeds.
    bool unregisterItem(const std::string& identifier, std::string& error) const;
    LoginItemState state(const std::string& identifier) const;

private:
    bool writeEntry(const std::filesystem::path& path, const std::string& text, std::string& error) const;

    std::filesystem::path userDirectory_;
    std::vector<std::filesystem::path> systemDirectories_;
};

}  // namespace kestovar
