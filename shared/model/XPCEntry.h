#pragma once
// One XPC-service entry of the coalescing table: the service's bundle
// identifier, the bundle it belongs to by default and whether heuristics may
// look for another one.
#include <optional>
#include <string>

namespace kestovar {

class XPCEntry {
  public:
    XPCEntry(std::string bundleIdentifier, std::optional<std::string> defaultBundle, bool heuristicsEnabled)
        : bundleIdentifier_(std::move(bundleIdentifier)),
          defaultBundle_(std::move(defaultBundle)),
          heuristicsEnabled_(heuristicsEnabled) {}

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::optional<std::string>& defaultBundle() const { return defaultBundle_; }
    bool heuristicsEnabled() const { return heuristicsEnabled_; }

    // "bundle:<id> heuristics:true default:<bundle or NONE>"
    std::string description() const {
        return "bundle:" + bundleIdentifier_ + " heuristics:" + (heuristicsEnabled_ ? "true" : "false") +
               " default:" + defaultBundle_.value_or("NONE");
    }

  private:
    std::string bundleIdentifier_;
    std::optional<std::string> defaultBundle_;
    bool heuristicsEnabled_;
};

}  // namespace kestovar
