#pragma once
// One entry of the coalescing table: which application or group an executable
// belongs to, how it is named and drawn, and whether it may be blocked. Name,
// installed path and display name are looked up once, on first read.
#include <optional>
#include <string>
#include <vector>

#include "platform/core/RegularExpression.h"

namespace kestovar {

class Override {
  public:
    enum class OverrideType { application, group };

    // `pathPattern` is compiled into regularExpression(), which matches a path
    // from its first character (the match need not reach the end); a pattern
    // that does not compile is logged and left out, and the override is still made.
    Override(std::optional<std::string> bundleForName, std::optional<std::string> iconPath,
             std::string preferredName, std::optional<std::vector<std::string>> altNames,
             std::optional<std::string> pathPattern, OverrideType type, bool allowsBlocking, bool hidden,
             bool preventPPIDSearch);
    virtual ~Override() = default;

    const std::optional<std::string>& bundleForName() const { return bundleForName_; }
    const std::optional<std::string>& iconPath() const { return iconPath_; }
    const std::string& preferredName() const { return preferredName_; }
    const std::optional<std::vector<std::string>>& altNames() const { return altNames_; }
    const std::optional<RegularExpression>& regularExpression() const { return regularExpression_; }
    // The pattern text the expression was compiled from.
    const std::optional<std::string>& pathPattern() const { return pathPattern_; }
    OverrideType type() const { return type_; }

    virtual bool allowsBlocking() const { return allowsBlocking_; }
    virtual void setAllowsBlocking(bool value) { allowsBlocking_ = value; }
    virtual bool hidden() const { return hidden_; }
    virtual void setHidden(bool value) { hidden_ = value; }
    virtual bool preventPPIDSearch() const { return preventPPIDSearch_; }
    virtual void setPreventPPIDSearch(bool value) { preventPPIDSearch_ = value; }

    // Installed path of the application; none for a group or when not installed.
    virtual const std::optional<std::string>& appPath() const;
    virtual void setAppPath(std::optional<std::string> path) { appPath_ = std::move(path); }
    virtual const std::string& displayName() const;
    virtual void setDisplayName(std::string name) { displayName_ = std::move(name); }
    // Group: "kestovar.group.<name>"; application: its path, else its display name. Not cached.
    virtual std::string uniqueKey() const;
    // The name under which the application is installed (an alternative when the preferred one is not).
    virtual const std::string& name() const;
    virtual void setName(std::string name) { name_ = std::move(name); }
    virtual std::string description() const;

    // The identifier that names the override in texts: the signing identifier of the
    // installed path, else the path; without a path the group key, or for an
    // application its name.
    std::string identifierKey() const;

  private:
    std::optional<std::string> bundleForName_;
    std::optional<std::string> iconPath_;
    std::string preferredName_;
    std::optional<std::vector<std::string>> altNames_;
    std::optional<std::string> pathPattern_;
    std::optional<RegularExpression> regularExpression_;
    OverrideType type_;
    bool allowsBlocking_;
    bool hidden_;
    bool preventPPIDSearch_;
    mutable std::optional<std::optional<std::string>> appPath_;
    mutable std::optional<std::string> displayName_;
    mutable std::optional<std::string> name_;
};

// "application" or "group".
const char* overrideTypeName(Override::OverrideType type);

// Debug rendering of an optional text: the text in quotes, or nil.
std::string renderOptional(const std::optional<std::string>& value);

}  // namespace kestovar
