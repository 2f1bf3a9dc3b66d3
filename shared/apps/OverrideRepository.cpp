/*
 * Works out the chain of bundles a program's traffic is counted under. The constructor turns the
 * table's "Applications" part into compiled, sorted pattern rules and its "XPC" part into a map;
 * later calls only read them. coalescedBundle asks matchingRule first and falls back to
 * heuristics, which judge the path by its .app, .appex and .xpc folders. Identifiers from callers
 * or from disk pass through claimable, so that a group key can enter a chain only through a rule.
 */
#include "shared/apps/OverrideRepository.h"

#include <unistd.h>

#include <algorithm>

#include "platform/bundle/Bundle.h"
#include "platform/process/BundlePrograms.h"
#include "platform/process/RootOwnedLocation.h"
#include "platform/log/OutsideText.h"
#include "shared/model/AppInfo.h"
#include "shared/model/ApplicationDirectory.h"

namespace kestovar {
namespace {

constexpr std::string_view groupPrefix = "kestovar.group";

std::optional<std::string> text(const PlistDictionary& rule, std::string_view key) {
    auto it = rule.find(key);
    if (it == rule.end()) return std::nullopt;
    return it->second.stringValue();
}

// A missing key gives nothing rather than false, since the callers' defaults differ: allowBlocking
// falls back to true, hidden to false.
std::optional<bool> flag(const PlistDictionary& rule, std::string_view key) {
    auto it = rule.find(key);
    if (it == rule.end()) return std::nullopt;
    return it->second.boolValue();
}

// An array whose elements are all text; anything else counts as missing.
std::optional<std::vector<std::string>> texts(const PlistDictionary& rule, std::string_view key) {
    auto it = rule.find(key);
    if (it == rule.end() || !it->second.arrayPtr()) return std::nullopt;
    std::vector<std::string> result;
    for (const auto& element : *it->second.arrayPtr()) {
        // One element that is not text voids the whole array, so a rule is never applied with part
        // of its list.
        if (!element.stringPtr()) return std::nullopt;
        result.push_back(*element.stringPtr());
    }
    return result;
}

// The result has at least one piece, the whole path when the separator is absent.
// "/A.app/Contents/x" split on ".app/" gives "/A" and "Contents/x"; heuristics counts these pieces
// to tell how deeply apps are nested.
std::vector<std::string> splitOn(const std::string& path, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found; (found = path.find(separator, start)) != std::string::npos;
         start = found + separator.size())
        pieces.push_back(path.substr(start, found - start));
    pieces.push_back(path.substr(start));
    return pieces;
}

// Group keys come from the table alone: an identifier found on disk or
// given by a flow never stands for one.
std::optional<std::string> claimable(std::optional<std::string> identifier) {
    if (!identifier || identifier->empty() || identifier->starts_with(groupPrefix)) return std::nullopt;
    return identifier;
}

std::optional<std::string> sid(const std::string& path) { return claimable(signingIdentifierForPath(path)); }

// The identifier found on disk goes before the one the caller gave, and the path stands in when
// both are missing, which keeps the identifier filled for any path that is not empty.
CoalescedBundle element(const std::string& path, const std::optional<std::string>& given) {
    return CoalescedBundle{sid(path).value_or(given.value_or(path)), path, nullptr};
}

}  // namespace

// Any one of the three conditions is enough, but only for groups; a rule of type application is
// not restricted, even when hidden.
bool isProtectedGroup(const Override& override) {
    return override.type() == Override::OverrideType::group &&
           (override.hidden() || !override.allowsBlocking() || isSystemGroupKey(override.uniqueKey()));
}

std::pair<bool, std::string> outerPluginBundlePath(const std::string& path) {
    // The order matters: .appex is tried first, so /A.app/P.appex/S.xpc/run gives /A.app/P.appex.
    // The slash in the separator means that a path ending in ".xpc" itself is no plugin.
    for (std::string_view extension : {".appex", ".xpc"}) {
        auto pieces = splitOn(path, std::string(extension) + "/");
        if (pieces.size() >= 2) return {true, pieces[0] + std::string(extension)};
    }
    return {false, path};
}

OverrideRepository::OverrideRepository()
    : OverrideRepository(Bundle::main().propertyListResource("coalescing"), Options{}) {}

OverrideRepository::OverrideRepository(const std::optional<PlistValue>& table, Options options)
    : selfPid_(::getpid()),
      isTrustedLocation_(options.isTrustedLocation
                             ? std::move(options.isTrustedLocation)
                             : [](const std::string& path) { return liesInRootOwnedLocation(path); }),
      observer_(options.runningAppsObserver ? std::move(options.runningAppsObserver)
                                            : std::make_shared<RunningApplicationsObserver>()) {
    const PlistDictionary* top = table ? table->dictionaryPtr() : nullptr;
    // Without a usable table there are no rules, and coalescedBundle answers from heuristics
    // alone.
    if (!top) return;
    if (auto it = top->find("Applications"); it != top->end() && it->second.dictionaryPtr())
        readApplications(*it->second.dictionaryPtr(), options.systemVersion);
    if (auto it = top->find("XPC"); it != top->end() && it->second.dictionaryPtr()) readXPC(*it->second.dictionaryPtr());
}

void OverrideRepository::readApplications(const PlistDictionary& applications, const Version& system) {
    for (const auto& [name, value] : applications) {
        const PlistDictionary* rule = value.dictionaryPtr();
        if (!rule) continue;
        // Both gates include their bound. With system 11, a rule "beforeMacOS" 10.15 is skipped
        // and one with 11 stays; "fromMacOS" 12 is skipped and 11 stays.
        if (auto before = text(*rule, "beforeMacOS"); before && Version::parse(*before) < system) continue;
        if (auto from = text(*rule, "fromMacOS"); from && system < Version::parse(*from)) continue;

        std::vector<std::string> patterns = texts(*rule, "prefixes").value_or(std::vector<std::string>{});
        auto versionBound = [&](std::string_view key, bool applies) {
            auto bound = texts(*rule, key);
            // The first element is the version, so patterns start at index 1 and an array with
            // fewer than two elements adds none. They are appended after the "prefixes" and are
            // therefore tried later within the rule.
            if (!bound || bound->size() < 2 || !applies) return;
            for (std::size_t i = 1; i < bound->size(); ++i) {
                plainLog(escapedOutsideText((*bound)[i]));
                patterns.push_back((*bound)[i]);
            }
        };
        if (auto after = texts(*rule, "afterMacOS"); after && !after->empty())
            versionBound("afterMacOS", !(Version::parse((*after)[0]) < system));
        if (auto before = texts(*rule, "beforeMacOS"); before && !before->empty())
            versionBound("beforeMacOS", Version::parse((*before)[0]) < system);

        auto typeText = text(*rule, "type");
        auto type = typeText == "group" ? Override::OverrideType::group : Override::OverrideType::application;
        std::int64_t priority = 0;
        if (auto it = rule->find("priority"); it != rule->end()) priority = it->second.integerValue().value_or(0);
        for (std::size_t position = 0; position < patterns.size(); ++position) {
            const std::string& pattern = patterns[position];
            std::string error;
            auto compiled = PathPattern::compile(pattern, &error);
            // A pattern that does not compile is logged and costs the rule only that pattern; the
            // others keep their positions.
            if (!compiled) {
                plainLog("Error initializing regex for " + escapedOutsideText(name) + " : " + error + " {pattern = " +
                         escapedOutsideText(pattern) + "}");
                continue;
            }
            auto override = std::make_shared<const Override>(
                text(*rule, "bundleForDisplayName"), text(*rule, "icon"), name, texts(*rule, "alternatives"), pattern,
                type, flag(*rule, "allowBlocking").value_or(true), flag(*rule, "hidden").value_or(false),
                flag(*rule, "preventPPIDSearch").value_or(false));
            patternRules_.push_back(PatternRule{name, priority, position, std::move(*compiled), std::move(override)});
        }
    }
    // Priority, name and position together leave no ties between rules, so the order does not
    // depend on how the dictionary is walked. A rule "b" of priority 5 comes before a rule "a" of
    // priority 0.
    std::stable_sort(patternRules_.begin(), patternRules_.end(), [](const PatternRule& a, const PatternRule& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        if (a.ruleName != b.ruleName) return a.ruleName < b.ruleName;
        return a.position < b.position;
    });
}

void OverrideRepository::readXPC(const PlistDictionary& xpc) {
    for (const auto& [identifier, value] : xpc) {
        const PlistDictionary* entry = value.dictionaryPtr();
        if (!entry) continue;
        coalescingXPC_.insert_or_assign(
            identifier, XPCEntry(identifier, text(*entry, "default"), flag(*entry, "enableHeuristics").value_or(false)));
    }
}

// The location is checked only for protected groups; other rules apply wherever the program lies.
bool OverrideRepository::mayApply(const Override& override, const std::string& path) const {
    return !isProtectedGroup(override) || isTrustedLocation_(path);
}

// The pointer refers into patternRules_, so it is good as long as the repository lives and the
// vector stays unchanged.
const OverrideRepository::PatternRule* OverrideRepository::matchingRule(const std::string& path) const {
    // A pattern spelled exactly like the path wins over any expression, whatever its priority.
    // This pass also finds paths with special characters: as an expression, "/opt/c+/x" does not
    // match the path /opt/c+/x.
    for (const auto& rule : patternRules_) {
        if (rule.pattern.pattern() == path && mayApply(*rule.override, path)) return &rule;
    }
    for (const auto& rule : patternRules_) {
        // A protected rule that may not apply here is passed over, and the search goes on to the
        // rules after it.
        if (rule.pattern.matches(path) && mayApply(*rule.override, path)) return &rule;
    }
    return nullptr;
}

CoalescedChain OverrideRepository::coalescedBundle(const std::string& path,
                                                   const std::optional<std::string>& signingIdentifier) const {
    auto given = claimable(signingIdentifier);
    if (const PatternRule* rule = matchingRule(path)) {
        const auto& override = rule->override;
        const auto& appPath = override->appPath();
        // Without an application path the rule's key is the whole chain, so neither the program's
        // own bundle nor the given identifier appears. With one, the program comes first and the
        // application, carrying the override, second.
        if (!appPath) return {CoalescedBundle{override->uniqueKey(), override->displayName(), override}};
        return {element(path, given), CoalescedBundle{sid(*appPath).value_or(*appPath), *appPath, override}};
    }
    return heuristics(path, given);
}

CoalescedChain OverrideRepository::heuristics(const std::string& path, const std::optional<std::string>& given) const {
    auto pieces = splitOn(path, ".app/");
    auto [isPlugin, pluginPath] = outerPluginBundlePath(path);
    if (pieces.size() >= 3) {
        std::string app = pieces[0];
        // Rebuilds the path up to the innermost app, leaving out the last piece:
        // /A.app/Contents/B.app/Contents/MacOS/b has the pieces "/A", "Contents/B" and
        // "Contents/MacOS/b" and gives /A.app/Contents/B.app.
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i) app += ".app/" + pieces[i];
        return {element(app + ".app", given)};
    }
    if (pieces.size() == 2) {
        std::string app = pieces[0] + ".app";
        if (isPlugin) {
            // An .xpc service stands alone, while an .appex is followed by the app around it. The
            // given identifier describes the plugin, so it is not passed on to the app.
            if (pluginPath.ends_with(".xpc")) return {element(pluginPath, given)};
            return {element(pluginPath, given), element(app, std::nullopt)};
        }
        if (pieces[1].starts_with("Contents/MacOS")) return {element(app, std::nullopt)};
        // A helper elsewhere in the app, such as /A.app/Contents/Helpers/h, stays under its own
        // path.
        return {element(path, given)};
    }
    // A program of one of our bundles (<bundle>/Contents/bin/<program>) counts as its bundle.
    if (!isPlugin) {
        if (auto bundle = bundleOfExecutable(path)) return {element(bundle->string(), given)};
    }
    // Outside a plugin pluginPath is the path itself, so this also serves plain programs such as
    // /usr/bin/env.
    return {element(pluginPath, given)};
}

}  // namespace kestovar
