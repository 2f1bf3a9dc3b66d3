#pragma once
// What the model asks the system about installed applications and the names
// shown for paths. The workspace layer installs the real answers at start-up;
// until then (and in tests) the default finds nothing.
#include <memory>
#include <optional>
#include <string>

namespace kestovar {

class ApplicationDirectory {
  public:
    virtual ~ApplicationDirectory() = default;

    // Path of the installed application of that name ("Some.app").
    virtual std::optional<std::string> pathForApplication(const std::string& name) const;
    // Path of the installed application with that bundle identifier.
    virtual std::optional<std::string> pathForBundleIdentifier(const std::string& identifier) const;
    // The name the file manager shows for a path. Default: its last path component.
    virtual std::string displayName(const std::string& path) const;
    // The signing identifier of the code at a path, or else the identifier of the
    // bundle that encloses it.
    virtual std::optional<std::string> signingIdentifier(const std::string& path) const;
    // The bundle's own name for itself: display name, then name, of the localized
    // information first, then of the plain information.
    virtual std::optional<std::string> bundleDisplayName(const std::string& bundlePath) const;

    // The process-wide directory (never null).
    static std::shared_ptr<const ApplicationDirectory> current();
    // Installs a directory; nullptr puts the default back.
    static void install(std::shared_ptr<const ApplicationDirectory> directory);
};

// Removes one trailing ".appex", then one trailing ".app" (case-sensitive).
std::string bundleNameWithoutExtension(const std::string& name);

// The name to show for a bundle: `name` itself for group keys; otherwise the file
// manager's name of `hint` (or of `bundlePath` without a hint), or, when that equals
// `name`, the bundle's own display name; without ".appex"/".app".
std::string displayNameForBundlePath(const std::string& name, const std::string& bundlePath,
                                     const std::optional<std::string>& hint = std::nullopt);

// The signing identifier of the code at a path (through the installed directory).
std::optional<std::string> signingIdentifierForPath(const std::string& path);

}  // namespace kestovar
