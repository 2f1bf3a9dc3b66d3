/*
 * Decides whether the running program lies in an allowed folder and tells the user when it does
 * not. verifyLocation passes the executable to judge, which finds the bundle with bundleOf and
 * compares it with each folder component by component. Both sides go through canonicalOrSelf
 * first, so links and dot segments do not affect the comparison where they can be resolved.
 */
#include "app/shell/PathCheck.h"

#include "app/ui/frame/base/Alerts.h"
#include "platform/bundle/Localized.h"
#include "platform/log/Log.h"
#include "platform/sysext/RunMode.h"

#ifndef KESTOVAR_STAGED_BUNDLE_PARENT
#define KESTOVAR_STAGED_BUNDLE_PARENT ""
#endif

namespace kestovar {

namespace {

// The error-code overload keeps an unreadable path from throwing; the fallback then only tidies
// the text and resolves no links.
std::filesystem::path canonicalOrSelf(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

// Compares whole components, so "/opt/ab" is not within "/opt/a" although the text begins the
// same. A path counts as within itself; judge rules that case out separately.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// "/opt/a/b" gives "/" and then "opt", joined to "/opt".
std::string rootFolderOf(const std::filesystem::path& bundle) {
    auto it = bundle.begin();
    if (it == bundle.end()) return {};
    std::string root = it->string();
    if (++it != bundle.end()) root += it->string();
    return root;
}

}  // namespace

// "/opt/a/Contents/bin/x" gives "/opt/a"; the two folder names must match exactly.
std::optional<std::filesystem::path> PathCheck::bundleOf(const std::filesystem::path& executable) {
    const auto resolved = canonicalOrSelf(executable);
    const auto bin = resolved.parent_path();
    const auto contents = bin.parent_path();
    if (bin.filename() != "bin" || contents.filename() != "Contents") return std::nullopt;
    return contents.parent_path();
}

LocationVerdict PathCheck::judge(const std::filesystem::path& executable,
                                 const std::vector<std::filesystem::path>& allowedFolders) {
    LocationVerdict verdict;
    verdict.bundle = bundleOf(executable);
    if (!verdict.bundle) return verdict;  // no bundle: nothing to judge
    verdict.rootFolder = rootFolderOf(*verdict.bundle);
    // The verdict starts as allowed, and only a bundle that was found turns it round, until a
    // folder matches.
    verdict.allowed = false;
    for (const auto& folder : allowedFolders) {
        // An empty folder has no component that could differ, so isWithin would accept every
        // bundle for it.
        if (folder.empty()) continue;
        const auto canonicalFolder = canonicalOrSelf(folder);
        // The bundle must lie below the folder; being the folder itself is not enough.
        if (isWithin(*verdict.bundle, canonicalFolder) && *verdict.bundle != canonicalFolder) {
            verdict.allowed = true;
            break;
        }
    }
    return verdict;
}

std::vector<std::filesystem::path> PathCheck::allowedFolders() {
    std::vector<std::filesystem::path> folders{kSystemInstallPrefix};
    // In either mode: `sudo bash scripts/run` starts this bundle as the desktop user in system mode. System
    // mode still never runs a privileged part from here (only the installed helper is asked for).
    const std::filesystem::path staged = KESTOVAR_STAGED_BUNDLE_PARENT;
    if (!staged.empty()) folders.push_back(staged);
    return folders;
}

bool PathCheck::verifyLocation() { return verifyLocation("/proc/self/exe", allowedFolders()); }

bool PathCheck::verifyLocation(const std::filesystem::path& executable,
                               const std::vector<std::filesystem::path>& allowedFolders) {
    const LocationVerdict verdict = judge(executable, allowedFolders);
    // Past this point the bundle is present, since judge refuses only after finding one; the
    // dereferences below rely on that.
    if (verdict.allowed) return true;
    const Logger log("Path Check");
    const std::string url = "file://" + verdict.bundle->string() + "/";
    log.error("Kestovar cannot be run from this location ({}, rootFolder={}, displayName={}), please move it to {} "
              "and try again",
              url, verdict.rootFolder, verdict.bundle->string(), kSystemInstallPrefix);
    ui::Alerts::shared()->runModal(
        {ui::AlertStyle::critical, localized("Kestovar cannot run from this location", "Kestovar run location error"),
         localized("Kestovar must run from the folder of installed applications (" + std::string(kSystemInstallPrefix) +
                       "). Please move it to that location and relaunch it.",
                   "Kestovar run location informative text"),
         {"Quit"}});
    return false;
}

}  // namespace kestovar
