/*
 * Keeps login items as desktop entries, one file per identifier, and works out their status from
 * those files on each call. Writing goes only to the user's directory; the system directories are
 * just looked at, to see whether an entry there must be masked and, when reading, as fallbacks
 * behind the user's entry. Paths are built from the identifier, so each operation checks it before
 * touching a directory. Quoting, escaping and parsing are left to the desktop-entry functions.
 */
#include "platform/loginitem/AutostartEntries.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/loginitem/DesktopEntry.h"
#include "platform/core/AtomicFile.h"

namespace kestovar {
namespace {

std::filesystem::path homeDirectory() {
    // An empty HOME counts as unset and falls back to the password database, then to the root
    // directory.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path configHome() {
    // Only an absolute XDG_CONFIG_HOME counts, as the base-directory rules say.
    if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir == '/') return dir;
    return homeDirectory() / ".config";
}

// Keeps the listed order, which state() uses as precedence. Relative and empty parts are dropped:
// "conf:/opt/xdg" gives only /opt/xdg/autostart. The default /etc/xdg applies only when the
// variable is unset or empty, so a list of relative parts alone gives no directories.
std::vector<std::filesystem::path> systemAutostartDirectories() {
    std::string dirs = "/etc/xdg";
    if (const char* value = std::getenv("XDG_CONFIG_DIRS"); value && *value) dirs = value;
    std::vector<std::filesystem::path> result;
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        if (!dir.empty() && dir.front() == '/') result.push_back(std::filesystem::path(dir) / "autostart");
    }
    return result;
}

std::optional<std::string> readEntry(const std::filesystem::path& path) {
    std::error_code ignored;
    // The error code is dropped, so a failed read looks the same as a missing file and state()
    // moves on to the next candidate.
    return readSmallFile(path, ignored, 256 * 1024);
}

bool isTrue(const std::map<std::string, std::string>& keys, const char* key) {
    auto it = keys.find(key);
    // Only the exact lowercase "true" counts; a missing key is false.
    return it != keys.end() && it->second == "true";
}

std::string fileName(const std::string& identifier) { return identifier + ".desktop"; }

}  // namespace

const char* loginItemStatusName(LoginItemStatus status) {
    switch (status) {
        case LoginItemStatus::notRegistered: return "notRegistered";
        case LoginItemStatus::enabled: return "enabled";
        case LoginItemStatus::disabled: return "disabled";
    }
    return "notRegistered";
}

// The environment is read here, once; later changes to it do not reach this object.
AutostartEntries::AutostartEntries() : AutostartEntries(configHome() / "autostart", systemAutostartDirectories()) {}

AutostartEntries::AutostartEntries(std::filesystem::path userDirectory,
                                   std::vector<std::filesystem::path> systemDirectories)
    : userDirectory_(std::move(userDirectory)), systemDirectories_(std::move(systemDirectories)) {}

bool AutostartEntries::isValidIdentifier(const std::string& identifier) { return isPlainFileName(identifier); }

bool AutostartEntries::writeEntry(const std::filesystem::path& path, const std::string& text,
                                  std::string& error) const {
    std::error_code ec;
    if (writeFileAtomically(path, text, 0644, ec)) return true;
    error = "Cannot write " + path.string() + ": " + ec.message();
    return false;
}

bool AutostartEntries::registerItem(const LoginItem& item, std::string& error) const {
    if (!isValidIdentifier(item.identifier)) {
        error = "Invalid login item identifier";
        return false;
    }
    if (!item.program.is_absolute()) {
        error = "Login item program must be an absolute path";
        return false;
    }
    // Everything that can be refused is checked before writing, so a refused item leaves an
    // existing entry as it was.
    auto exec = desktopExecValue({item.program.string()});
    auto name = item.name.empty() ? item.identifier : item.name;
    if (!exec || !isValidDesktopText(name)) {
        error = "Login item cannot be written as a desktop entry";
        return false;
    }
    // Exec and TryExec name the same program in different forms: /opt/My App/run is quoted in Exec
    // because of its space, but only string-escaped in TryExec, which holds a path and not a
    // command line.
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" + escapeDesktopString(name) + "\n"
                       "Exec=" + *exec + "\n"
                       // A desktop skips the entry once the program is gone (the package purged, the
                       // bundle deleted) instead of failing to start it at every login.
                       "TryExec=" + escapeDesktopString(item.program.string()) + "\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "X-GNOME-Autostart-enabled=true\n";
    // Written over whatever the user's file held, including a mask left by unregisterItem, so
    // registering again turns a masked item back on.
    return writeEntry(userDirectory_ / fileName(item.identifier), text, error);
}

bool AutostartEntries::unregisterItem(const std::string& identifier, std::string& error) const {
    if (!isValidIdentifier(identifier)) {
        error = "Invalid login item identifier";
        return false;
    }
    auto path = userDirectory_ / fileName(identifier);
    // Deleting the user's file alone would uncover a system entry of the same name, and the item
    // would start at login again. Such an item therefore ends up as disabled, not as
    // notRegistered.
    bool systemEntry = false;
    for (const auto& dir : systemDirectories_) {
        std::error_code ec;
        if (std::filesystem::exists(dir / fileName(identifier), ec)) systemEntry = true;
    }
    if (systemEntry) {
        return writeEntry(path, "[Desktop Entry]\nType=Application\nName=" + identifier + "\nHidden=true\n", error);
    }
    std::error_code ec;
    // Removing a file that does not exist sets no error code, so that case ends in success.
    std::filesystem::remove(path, ec);
    if (ec) {
        error = "Cannot remove " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

LoginItemState AutostartEntries::state(const std::string& identifier) const {
    LoginItemState state;
    if (!isValidIdentifier(identifier)) return state;
    // The user's entry hides the system's entries of the same name.
    std::vector<std::filesystem::path> candidates = {userDirectory_ / fileName(identifier)};
    for (const auto& dir : systemDirectories_) candidates.push_back(dir / fileName(identifier));
    // The first candidate that can be read decides and the rest are not looked at, so a hidden
    // user entry wins over an enabled system one.
    for (const auto& path : candidates) {
        auto text = readEntry(path);
        if (!text) continue;
        auto keys = readDesktopEntryGroup(*text);
        state.entryPath = path;
        // Either switch turns the entry off. When the X-GNOME key is absent the entry counts as
        // on; only the exact value "false" disables it.
        bool off = isTrue(keys, "Hidden") || (keys.count("X-GNOME-Autostart-enabled") &&
                                               keys.at("X-GNOME-Autostart-enabled") == "false");
        state.status = off ? LoginItemStatus::disabled : LoginItemStatus::enabled;
        if (auto exec = keys.find("Exec"); exec != keys.end()) {
            // A broken Exec value gives nothing and an empty one gives no arguments; both leave
            // the program unset, which the check below turns into disabled.
            if (auto argv = parseDesktopExecValue(exec->second); argv && !argv->empty()) state.program = argv->front();
        }
        if (!off && !state.program) state.status = LoginItemStatus::disabled;  // nothing it could run
        return state;
    }
    return state;
}

}  // namespace kestovar
