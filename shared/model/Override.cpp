/*
 * Works out which installed application an override stands for, and the texts that identify it.
 * The lookups form a chain: the name is chosen among the candidates, the path is searched by that
 * name, and the display name and keys come from the path or fall back to the name. Name, path and
 * display name stay in mutable members once read, so setting one later does not refresh those
 * already derived from it.
 */
#include "shared/model/Override.h"

#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"
#include "shared/model/ApplicationDirectory.h"

namespace kestovar {
const char* overrideTypeName(Override::OverrideType type) {
    return type == Override::OverrideType::group ? "group" : "application";
}

std::string renderOptional(const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : "nil";
}

Override::Override(std::optional<std::string> bundleForName, std::optional<std::string> iconPath,
                   std::string preferredName, std::optional<std::vector<std::string>> altNames,
                   std::optional<std::string> pathPattern, OverrideType type, bool allowsBlocking,
                   bool hidden, bool preventPPIDSearch)
    : bundleForName_(std::move(bundleForName)),
      iconPath_(std::move(iconPath)),
      preferredName_(std::move(preferredName)),
      altNames_(std::move(altNames)),
      pathPattern_(std::move(pathPattern)),
      type_(type),
      allowsBlocking_(allowsBlocking),
      hidden_(hidden),
      preventPPIDSearch_(preventPPIDSearch) {
    if (!pathPattern_) return;
    std::string error;
    regularExpression_ = RegularExpression::compile(*pathPattern_, RegularExpression::Anchoring::atStart, &error);
    if (!regularExpression_)
        plainLog("Error initializing regex for " + escapedOutsideText(preferredName_) + " : " + error +
                 " {pattern = " + escapedOutsideText(*pathPattern_) + "}");
}

const std::string& Override::name() const {
    if (!name_) {
        const auto directory = ApplicationDirectory::current();
        std::string chosen = preferredName_;
        // Alternatives count only when the preferred name has no path; the first installed one in
        // list order wins. With none installed the preferred name stays, so the result is never
        // missing.
        if (altNames_ && !directory->pathForApplication(preferredName_)) {
            for (const auto& alternative : *altNames_) {
                if (directory->pathForApplication(alternative)) {
                    chosen = alternative;
                    break;
                }
            }
        }
        name_ = std::move(chosen);
    }
    return *name_;
}

const std::optional<std::string>& Override::appPath() const {
    // The outer optional tells whether the lookup ran, the inner one whether it found a path. A
    // miss is thus remembered too and not searched again.
    if (!appPath_) {
        std::optional<std::string> path;
        if (type_ == OverrideType::application) {
            const auto directory = ApplicationDirectory::current();
            const std::string& appName = name();
            // The ending selects the kind of lookup: "Example.app" is searched as an application
            // name, "com.example.tool" as a bundle identifier.
            path = appName.ends_with(".app") ? directory->pathForApplication(appName)
                                             : directory->pathForBundleIdentifier(appName);
        }
        appPath_ = std::move(path);
    }
    return *appPath_;
}

std::string Override::identifierKey() const {
    if (const auto& path = appPath()) return signingIdentifierForPath(*path).value_or(*path);
    // Without an installed path an application is known by its name: its unique key
    // would be its display name, which (with a bundle for its name) needs this key.
    return type_ == OverrideType::group ? uniqueKey() : name();
}

const std::string& Override::displayName() const {
    if (!displayName_) {
        if (bundleForName_) {
            displayName_ = displayNameForBundlePath(identifierKey(), *bundleForName_);
        } else if (type_ == OverrideType::group || !appPath()) {
            // This branch must test the path before the last one, which dereferences it.
            displayName_ = name();
        } else {
            displayName_ =
                bundleNameWithoutExtension(ApplicationDirectory::current()->displayName(*appPath()));
        }
    }
    return *displayName_;
}

std::string Override::uniqueKey() const {
    if (type_ == OverrideType::group) return "kestovar.group." + name();
    if (const auto& path = appPath()) return *path;
    // Reached only by an application without a path. displayName() may then call identifierKey(),
    // which answers with name() and so does not come back here.
    return displayName();
}

std::string Override::description() const {
    return escapedOutsideText(identifierKey()) + " " + escapedOutsideText(displayName()) +
           " groupName=" + escapedOutsideText(uniqueKey()) + " name=" + escapedOutsideText(name()) +
           " appPath=" + escapedOutsideText(renderOptional(appPath())) + " " + overrideTypeName(type_);
}

}  // namespace kestovar
