/*
 * Answers two kinds of questions: which bundle a program lies in, found by climbing from its path
 * to a folder with Contents/Info.plist, and which program an installed application runs, found by
 * reading desktop entries. The entry folders are fixed when the directory object is built, and
 * their order is their precedence. Entries are read from disk on every query, so a change there
 * shows at the next call. Identifiers become file names, so the lookups check their form before
 * touching a folder.
 */
#include "shared/apps/BundleInformation.h"

#include <cstdlib>
#include <sstream>

#include "platform/bundle/Bundle.h"
#include "platform/core/AtomicFile.h"
#include "platform/loginitem/DesktopEntry.h"
#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"

namespace kestovar {
namespace {

const Logger& bundleInformationLog() {
    static const Logger logger("BundleInformation");
    return logger;
}

// An empty text counts as missing, so that bundleDisplayName goes on to its next key instead of
// showing a blank name.
std::optional<std::string> textValue(const Bundle& bundle, std::string_view key) {
    auto value = bundle.objectForInfoDictionaryKey(key);
    if (!value || !value->stringPtr() || value->stringPtr()->empty()) return std::nullopt;
    return *value->stringPtr();
}

// The order is the search order: the user's folder comes before the system's. With only
// HOME=/home/u set, the result is /home/u/.local/share/applications, /usr/local/share/applications
// and /usr/share/applications. A variable set to empty text counts as unset.
std::vector<std::filesystem::path> xdgApplicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome) folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    else if (home && *home) folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::istringstream parts(dirs);
    for (std::string dir; std::getline(parts, dir, ':');) {
        // An empty part, as in "/a::/b", would otherwise give the relative folder "applications"
        // and make the result depend on the working directory.
        if (!dir.empty()) folders.emplace_back(std::filesystem::path(dir) / "applications");
    }
    return folders;
}

// The program a command names: a path as it is, a bare name through $PATH.
std::optional<std::string> resolveProgram(const std::string& command) {
    if (command.empty()) return std::nullopt;
    std::error_code ec;
    if (command.find('/') != std::string::npos) {
        // A relative path with a slash has no fixed meaning without a working directory, so it
        // names no program.
        if (!std::filesystem::path(command).is_absolute()) return std::nullopt;
        // Links are resolved so that two entries reaching one program by different links give the
        // same path, which identifiersByProgram needs for its keys. A path that cannot be resolved
        // is returned as written.
        auto real = std::filesystem::canonical(command, ec);
        return ec ? command : real.string();
    }
    const char* path = std::getenv("PATH");
    std::istringstream parts(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(parts, dir, ':');) {
        // An empty $PATH part conventionally means the working directory; it is left out for the
        // same reason as relative paths.
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / command;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            auto real = std::filesystem::canonical(candidate, ec);
            return ec ? candidate.string() : real.string();
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> enclosingBundlePath(const std::string& executablePath) {
    // Dots are folded first, as the climb only strips the last component: /a/b/../c must go on to
    // /a and not to /a/b/.. on its way up.
    std::filesystem::path current = std::filesystem::path(executablePath).lexically_normal();
    while (true) {
        bundleInformationLog().debug("Testing {}", outside(current.string()));
        // The root itself is never tested as a bundle, and a relative path ends here once its
        // components are used up.
        if (current.empty() || current == current.root_path() || !current.has_relative_path()) return std::nullopt;
        std::error_code ec;
        // An Info.plist without an identifier does not end the climb, so an outer bundle can still
        // be found. For /opt/K/Contents/bin/tool the folders tried are tool, bin, Contents and
        // then /opt/K.
        if (std::filesystem::is_regular_file(current / "Contents" / "Info.plist", ec) &&
            Bundle(current).bundleIdentifier().value_or("").size() > 0)
            return current.string();
        auto parent = current.parent_path();
        if (parent == current) return std::nullopt;
        current = parent;
    }
}

std::optional<std::string> bundleIdentifierForExecutablePath(const std::string& executablePath) {
    if (auto bundle = enclosingBundlePath(executablePath)) {
        if (auto identifier = Bundle(*bundle).bundleIdentifier(); identifier && !identifier->empty()) return identifier;
    }
    plainLog("Unable to retrieve bundle identifier from plist for path " +
             escapedOutsideText(executablePath));
    return std::nullopt;
}

bool isKnownApplicationOrGroup(const std::string& identifierOrPath) {
    // Group keys are accepted by prefix before the directory and the disk are asked.
    if (identifierOrPath.starts_with("kestovar.group")) return true;
    if (ApplicationDirectory::current()->pathForBundleIdentifier(identifierOrPath)) return true;
    std::error_code ec;
    return !identifierOrPath.empty() && std::filesystem::exists(identifierOrPath, ec);
}

LinuxApplicationDirectory::LinuxApplicationDirectory() : LinuxApplicationDirectory(xdgApplicationFolders()) {}

LinuxApplicationDirectory::LinuxApplicationDirectory(std::vector<std::filesystem::path> applicationFolders)
    : folders_(std::move(applicationFolders)) {}

std::optional<std::string> LinuxApplicationDirectory::pathForBundleIdentifier(const std::string& identifier) const {
    // The identifier is joined to a folder as a file name; a slash could lead out of that folder,
    // and a leading dot would name a hidden file.
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.starts_with(".")) return std::nullopt;
    for (const auto& folder : folders_) {
        std::error_code ec;
        auto text = readSmallFile(folder / (identifier + ".desktop"), ec, 256 * 1024);
        if (!text) continue;
        auto entry = readDesktopEntryGroup(*text);
        // The first folder with a readable entry decides. An entry marked hidden there ends the
        // search, which lets a user's entry switch off the system's entry of the same id.
        if (entry["Type"] != "Application" || entry["Hidden"] == "true") return std::nullopt;
        auto exec = parseDesktopExecValue(entry["Exec"]);
        if (!exec || exec->empty()) return std::nullopt;
        // Only the first word of the command counts: "/usr/bin/edit --new %F" gives /usr/bin/edit,
        // with links resolved.
        return resolveProgram(exec->front());
    }
    return std::nullopt;
}

std::map<std::string, std::set<std::string>> LinuxApplicationDirectory::identifiersByProgram() const {
    std::set<std::string> seen;
    std::map<std::string, std::set<std::string>> running;
    for (const auto& folder : folders_) {
        std::error_code ec;
        // A missing or unreadable folder sets ec, which skips it and leaves the others to be
        // listed.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (!name.ends_with(".desktop")) continue;
            // An earlier folder's entry of the same id hides this one.
            const std::string identifier = name.substr(0, name.size() - std::string_view(".desktop").size());
            if (!seen.insert(identifier).second) continue;
            // The lookup starts again at the first folder, so the keys here are exactly what
            // pathForBundleIdentifier answers for the same identifier.
            if (const auto program = pathForBundleIdentifier(identifier)) running[*program].insert(identifier);
        }
    }
    return running;
}

std::optional<DesktopApplication> LinuxApplicationDirectory::desktopApplication(
    const std::string& identifier) const {
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.starts_with("."))
        return std::nullopt;
    for (const auto& folder : folders_) {
        // Both names are tried in one folder before the next folder is looked at, so folder order
        // outweighs the form of the name.
        for (const auto& name : {identifier + ".desktop", identifier + "_" + identifier + ".desktop"}) {
            std::error_code ec;
            const auto file = folder / name;
            auto text = readSmallFile(file, ec, 256 * 1024);
            if (!text) continue;
            auto entry = readDesktopEntryGroup(*text);
            if (entry["Type"] != "Application" || entry["Hidden"] == "true") return std::nullopt;
            return DesktopApplication{file, entry["Name"].empty() ? identifier : entry["Name"]};
        }
    }
    return std::nullopt;
}

std::optional<std::string> LinuxApplicationDirectory::pathForApplication(const std::string& name) const {
    return pathForBundleIdentifier(bundleNameWithoutExtension(name));
}

std::optional<std::string> LinuxApplicationDirectory::signingIdentifier(const std::string& path) const {
    if (auto bundle = enclosingBundlePath(path)) return Bundle(*bundle).bundleIdentifier();
    return std::nullopt;
}

std::optional<std::string> LinuxApplicationDirectory::bundleDisplayName(const std::string& bundlePath) const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(bundlePath) / "Contents" / "Info.plist", ec))
        return std::nullopt;
    Bundle bundle(bundlePath);
    if (auto name = textValue(bundle, "CFBundleDisplayName")) return name;
    return textValue(bundle, "CFBundleName");
}

}  // namespace kestovar
