/*
 * Answers questions about installed bundles through one process-wide directory object that can be
 * replaced while the program runs. The base class's own methods serve as the fallback: its lookups
 * find nothing, and its display name comes from the path's text alone. The free functions at the
 * end fetch the current object on each call, so a newly installed directory counts from the next
 * call on.
 */
#include "shared/model/ApplicationDirectory.h"

#include <atomic>

namespace kestovar {
namespace {

// The static is built on the first call, so even code that runs during static initialization gets
// the default. Because the pointer is atomic and shared, a reader keeps the object it loaded alive
// while another thread installs a new one.
std::atomic<std::shared_ptr<const ApplicationDirectory>>& installed() {
    static std::atomic<std::shared_ptr<const ApplicationDirectory>> directory{
        std::make_shared<const ApplicationDirectory>()};
    return directory;
}

}  // namespace

std::optional<std::string> ApplicationDirectory::pathForApplication(const std::string&) const {
    return std::nullopt;
}

std::optional<std::string> ApplicationDirectory::pathForBundleIdentifier(const std::string&) const {
    return std::nullopt;
}

std::string ApplicationDirectory::displayName(const std::string& path) const {
    // Trailing slashes are skipped first: "/Applications/Some.app/" gives end 21, slash 13 and
    // first 14, hence "Some.app". An empty path, or one of slashes alone, has no such end and
    // comes back whole.
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path;
    const std::size_t slash = path.rfind('/', end);
    const std::size_t first = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(first, end + 1 - first);
}

std::optional<std::string> ApplicationDirectory::signingIdentifier(const std::string&) const {
    return std::nullopt;
}

std::optional<std::string> ApplicationDirectory::bundleDisplayName(const std::string&) const {
    return std::nullopt;
}

std::shared_ptr<const ApplicationDirectory> ApplicationDirectory::current() {
    return installed().load();
}

void ApplicationDirectory::install(std::shared_ptr<const ApplicationDirectory> directory) {
    installed().store(directory ? std::move(directory) : std::make_shared<const ApplicationDirectory>());
}

std::string bundleNameWithoutExtension(const std::string& name) {
    std::string result = name;
    // The order matters: "X.app.appex" loses both endings and becomes "X", while "X.appex.app"
    // loses only ".app".
    if (result.ends_with(".appex")) result.resize(result.size() - 6);
    if (result.ends_with(".app")) result.resize(result.size() - 4);
    return result;
}

std::string displayNameForBundlePath(const std::string& name, const std::string& bundlePath,
                                     const std::optional<std::string>& hint) {
    const std::string& source = hint ? *hint : bundlePath;
    if (source.rfind("kestovar.group", 0) == 0) return name;
    // One snapshot serves both questions below, so an install in between cannot mix the answers of
    // two directories.
    const auto directory = ApplicationDirectory::current();
    std::string candidate = directory->displayName(source);
    if (candidate == name) {
        if (auto own = directory->bundleDisplayName(source)) candidate = *own;
    }
    return bundleNameWithoutExtension(candidate);
}

std::optional<std::string> signingIdentifierForPath(const std::string& path) {
    return ApplicationDirectory::current()->signingIdentifier(path);
}

}  // namespace kestovar
