#pragma once
// Facts about bundles and programs on disk, and the installed applications
// of this Linux system: bundles are our bundle folders (<bundle>/Contents/
// Info.plist), applications are XDG desktop entries. No code signing exists
// here: a program's identifier is that of the bundle it lies in.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/model/ApplicationDirectory.h"

namespace kestovar {

// The nearest folder, from the path itself upwards, that is a bundle with a
// bundle identifier; nothing when "/" is reached.
std::optional<std::string> enclosingBundlePath(const std::string& executablePath);
// The identifier of that bundle; nothing (logged) without one.
std::optional<std::string> bundleIdentifierForExecutablePath(const std::string& executablePath);
// True for group keys, for the identifier of an installed application, and
// for a path that exists.
bool isKnownApplicationOrGroup(const std::string& identifierOrPath);

// An installed application's desktop entry: the file and the name it gives.
struct DesktopApplication {
    std::filesystem::path entry;
    std::string name;
};

// Installed applications from desktop entries in the XDG data folders
// ($XDG_DATA_HOME, then $XDG_DATA_DIRS, each with "applications").
class LinuxApplicationDirectory : public ApplicationDirectory {
  public:
    LinuxApplicationDirectory();
    explicit LinuxApplicationDirectory(std::vector<std::filesystem::path> applicationFolders);

    // The program of the desktop entry "<name>.desktop" ("<name>" may end in ".app").
    std::optional<std::string> pathForApplication(const std::string& name) const override;
    std::optional<std::string> pathForBundleIdentifier(const std::string& identifier) const override;
    std::optional<std::string> signingIdentifier(const std::string& path) const override;
    std::optional<std::string> bundleDisplayName(const std::string& bundlePath) const override;
    // The identifiers of the installed applications by the program their entry
    // runs (as pathForBundleIdentifier names it): a program with more than one
    // is not any one application's own.
    std::map<std::string, std::set<std::string>> identifiersByProgram() const;
    // The entry of an application id: "<id>.desktop", or a snap's "<id>_<id>.desktop";
    // nothing when none is shown (no entry, hidden, or no application).
    std::optional<DesktopApplication> desktopApplication(const std::string& identifier) const;

    const std::vector<std::filesystem::path>& applicationFolders() const { return folders_; }

  private:
    std::vector<std::filesystem::path> folders_;
};

}  // namespace kestovar
