#pragma once
// The coalescing table: which application or group the traffic of an
// executable is counted under. Read once from the property list "coalescing"
// among the bundle's resources; immutable afterwards.
//
// Pattern rules are tried in one fixed order: higher "priority" first
// (default 0), then by rule name, then in the order of the rule's patterns.
// A rule for a system group that may not be blocked or is hidden applies only
// to programs in root-owned locations, and no identifier given by a caller or
// found in a bundle can name a group: groups come from this table alone.
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/defaults/PlistValue.h"
#include "platform/log/Log.h"
#include "shared/apps/CoalescedBundle.h"
#include "shared/apps/PathPattern.h"
#include "shared/apps/RunningApplicationsObserver.h"
#include "shared/model/Override.h"
#include "shared/model/XPCEntry.h"
#include "shared/util/Version.h"

namespace kestovar {

class OverrideRepository {
  public:
    struct PatternRule {
        std::string ruleName;
        std::int64_t priority = 0;
        std::size_t position = 0;  // among the rule's patterns
        PathPattern pattern;
        std::shared_ptr<const Override> override;
    };

    struct Options {
        // The running system's version, for the rules' version gates.
        Version systemVersion = Version::operatingSystem();
        // Whether a program lies where only root can have put it.
        std::function<bool(const std::string& path)> isTrustedLocation;
        // Made when absent.
        std::shared_ptr<RunningApplicationsObserver> runningAppsObserver;
    };

    // From the main bundle's "coalescing" resource; without it, no rules.
    OverrideRepository();
    // From a table already read (tests, other bundles).
    OverrideRepository(const std::optional<PlistValue>& table, Options options);

    // Innermost first: the executable's own bundle, then what it is coalesced
    // into. Never empty.
    CoalescedChain coalescedBundle(const std::string& path,
                                   const std::optional<std::string>& signingIdentifier = std::nullopt) const;

    // In the order they are tried.
    const std::vector<PatternRule>& patternRules() const { return patternRules_; }
    const std::map<std::string, XPCEntry>& coalescingXPC() const { return coalescingXPC_; }
    const std::shared_ptr<RunningApplicationsObserver>& runningAppsObserver() const { return observer_; }
    pid_t selfPid() const { return selfPid_; }

  private:
    void readApplications(const PlistDictionary& applications, const Version& system);
    void readXPC(const PlistDictionary& xpc);
    const PatternRule* matchingRule(const std::string& path) const;
    bool mayApply(const Override& override, const std::string& path) const;
    CoalescedChain heuristics(const std::string& path, const std::optional<std::string>& given) const;

    Logger log_{"OverrideRepository"};
    std::vector<PatternRule> patternRules_;
    std::map<std::string, XPCEntry> coalescingXPC_;
    pid_t selfPid_;
    std::function<bool(const std::string&)> isTrustedLocation_;
    std::shared_ptr<RunningApplicationsObserver> observer_;
};

// (true, outermost ".appex" or ".xpc" bundle containing the path), else (false, the path).
std::pair<bool, std::string> outerPluginBundlePath(const std::string& path);

// The group key a rule of this kind may only give to root's programs.
bool isProtectedGroup(const Override& override);

}  // namespace kestovar
