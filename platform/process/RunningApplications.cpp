/*
 * Turns the process table into the applications of one user. Processes are filtered by real user
 * id, and describe() then adds identity and bundle details to those whose executable path is
 * known. list() and isRunning() each walk a new snapshot and share one bundle cache over that
 * walk, so nothing read from a bundle outlives the call.
 */
#include "platform/process/RunningApplications.h"

#include <map>

#include "platform/process/BundlePrograms.h"

namespace kestovar {
namespace {

// What a listing needs of a bundle, read once per listing.
struct BundleFacts {
    std::optional<std::string> identifier;
    std::string name;
};
using BundleCache = std::map<std::filesystem::path, BundleFacts>;

// The returned reference stays valid while further bundles are added, because std::map does not
// move its nodes on insertion.
const BundleFacts& factsOf(BundleCache& bundles, const std::filesystem::path& path) {
    auto [it, fresh] = bundles.try_emplace(path);
    if (fresh) {
        Bundle bundle(path);
        // An empty identifier is stored as none, so describe() treats both cases alike.
        if (auto identifier = bundle.bundleIdentifier(); identifier && !identifier->empty()) it->second.identifier = identifier;
        auto name = bundle.objectForInfoDictionaryKey("CFBundleName");
        if (name && name->stringPtr()) it->second.name = *name->stringPtr();
    }
    return it->second;
}

std::optional<RunningApplication> describe(const ProcessTable& table, const ProcessInfo& info, BundleCache& bundles) {
    if (!info.executablePath) return std::nullopt;
    RunningApplication app;
    app.pid = info.pid;
    app.executablePath = *info.executablePath;
    app.identity = appIdentity(table, info.pid);
    app.localizedName = info.name;
    if (auto bundle = bundleOfExecutable(app.executablePath)) {
        const auto& facts = factsOf(bundles, *bundle);
        // A bundle without an identifier is passed over as a whole: the process name stays and
        // bundleURL remains unset.
        if (facts.identifier) {
            app.bundleIdentifier = facts.identifier;
            app.bundleURL = *bundle;
            if (!facts.name.empty()) app.localizedName = facts.name;
        }
    }
    return app;
}

}  // namespace

std::string RunningApplication::description() const {
    std::string text = "<RunningApplication pid=" + std::to_string(pid);
    if (bundleIdentifier) text += " bundleIdentifier=" + *bundleIdentifier;
    if (identity) text += " identity=" + identity->id;
    return text + " path=" + executablePath.string() + ">";
}

RunningApplications::RunningApplications(ProcessTable table, uid_t user) : table_(std::move(table)), user_(user) {}

std::vector<RunningApplication> RunningApplications::list() const {
    std::vector<RunningApplication> apps;
    BundleCache bundles;
    for (const auto& info : table_.processes()) {
        if (info.uid != user_) continue;
        if (auto app = describe(table_, info, bundles)) apps.push_back(std::move(*app));
    }
    return apps;
}

std::optional<RunningApplication> RunningApplications::application(pid_t pid) const {
    auto info = table_.info(pid);
    // Another user's process gets the same answer as one that is gone.
    if (!info || info->uid != user_) return std::nullopt;
    BundleCache bundles;
    return describe(table_, *info, bundles);
}

bool RunningApplications::isRunning(const std::string& bundleIdentifier) const {
    BundleCache bundles;
    for (const auto& info : table_.processes()) {
        if (info.uid != user_ || !info.executablePath) continue;
        auto bundle = bundleOfExecutable(*info.executablePath);
        // A bundle without an identifier holds nullopt, which equals no string, so it does not
        // match even an empty argument.
        if (bundle && factsOf(bundles, *bundle).identifier == bundleIdentifier) return true;
    }
    return false;
}

}  // namespace kestovar
