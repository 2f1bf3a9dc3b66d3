/*
 * Converts connection states to and from their names, and finds the extension bundle that the
 * application carries. The search hands back either a bundle or a message, so it can run on any
 * directory without ending the process. The cached accessor runs it once on the main bundle and
 * passes a message on to fatalError.
 */
#include "messaging/status/XPCConnection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/log/Log.h"

namespace kestovar {

namespace {

// The position equals the enum's numeric value, so 3 gives "running". Adding or reordering a state
// means changing both lists together.
constexpr std::array<std::string_view, 6> kStatusNames = {"stopped",     "indeterminate", "unableToConnect",
                                                          "running",     "invalidated",   "interrupted"};

std::string fileURL(const std::filesystem::path& path) { return "file://" + path.string(); }

}  // namespace

std::string_view statusText(XPCConnection::Status status) {
    // A negative value turns into a very large size_t, so the single upper bound below rejects
    // values on both sides of the range.
    const auto index = static_cast<std::size_t>(status);
    return index < kStatusNames.size() ? kStatusNames[index] : std::string_view("unknown");
}

std::optional<XPCConnection::Status> statusFromText(std::string_view text) {
    for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
        if (kStatusNames[i] == text) return static_cast<XPCConnection::Status>(i);
    }
    return std::nullopt;
}

void fatalError(const std::string& message) {
    Logger("Fatal").fault("{}", message);
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::variant<Bundle, std::string> XPCConnection::locateExtensionBundle(const std::filesystem::path& applicationBundle) {
    const auto directory = applicationBundle / "Contents" / "Library" / "SystemExtensions";
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) return "Failed to get contents of " + fileURL(directory) + ": " + error.message();

    // The listing order of the file system is arbitrary; sorting makes "the first" repeatable.
    std::vector<std::filesystem::path> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return "Failed to get contents of " + fileURL(directory) + ": " + error.message();
        const auto name = it->path().filename().string();
        // Hidden names are dropped because '.' sorts before letters and digits, and such an entry
        // would otherwise be picked as the first.
        if (!name.empty() && name.front() != '.') entries.push_back(it->path());
    }
    if (entries.empty()) return std::string("Failed to find any system extension");
    std::sort(entries.begin(), entries.end());

    const auto& first = entries.front();
    // Just the first sorted name is considered: a plain file there yields the message even when a
    // directory follows it.
    if (!std::filesystem::is_directory(first, error)) return "Failed to create bundle with URL " + fileURL(first);
    return Bundle(first);
}

const Bundle& XPCConnection::extensionBundle() {
    static const Bundle bundle = [] {
        auto located = locateExtensionBundle(Bundle::main().bundlePath());
        if (auto* message = std::get_if<std::string>(&located)) fatalError(*message);
        return std::get<Bundle>(std::move(located));
    }();
    return bundle;
}

}  // namespace kestovar
