// Prints the filter program's dump of its model once, for a look at what it
// sees where no tray application can run (no display). The filter asked is the
// one the application bundle carries: $KESTOVAR_BUNDLE_PATH names the bundle
// from outside; without it the bundle is looked for as the application finds
// its own (this program inside <bundle>/Contents/bin), then where the build
// stages it next to this program's folder, then where the package installs it.
// Without one, it says where it looked and exits with 2.
// It only asks: a client that synced the user's options would make the filter
// re-evaluate every flow.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messaging/client/ContentFilterClient.h"
#include "messaging/status/XPCConnection.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/sysext/RunMode.h"

using namespace kestovar;

namespace {

constexpr int kNoBundle = 2;
constexpr char kBundleVariable[] = "KESTOVAR_BUNDLE_PATH";

// The places an application bundle may be, in the order they are tried.
std::vector<std::filesystem::path> candidateBundles() {
    std::vector<std::filesystem::path> places;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto folder = program.parent_path();
        if (folder.parent_path().filename() == "Contents") places.push_back(folder.parent_path().parent_path());
        places.push_back(folder.parent_path() / "Kestovar");
    }
    places.push_back(kInstalledApplicationBundle);
    return places;
}

// The bundle whose filter is asked, made the main bundle; why there is none otherwise.
std::optional<std::string> chooseBundle() {
    if (const char* named = std::getenv(kBundleVariable); named && *named) {
        const auto located = XPCConnection::locateExtensionBundle(named);
        if (const auto* why = std::get_if<std::string>(&located))
            return std::string("no filter program in ") + named + " (" + kBundleVariable + "): " + *why;
        return std::nullopt;
    }
    std::string looked;
    for (const auto& place : candidateBundles()) {
        const auto located = XPCConnection::locateExtensionBundle(place);
        if (std::holds_alternative<Bundle>(located)) {
            ::setenv(kBundleVariable, place.c_str(), 1);
            return std::nullopt;
        }
        looked += "\n  " + place.string() + ": " + std::get<std::string>(located);
    }
    return "no application bundle with a filter program found; looked in:" + looked + "\nSet " + kBundleVariable +
           " to the application's bundle.";
}

}  // namespace

int main() {
    // Before anything asks for the main bundle: the choice makes it.
    if (const auto missing = chooseBundle()) {
        std::cerr << "No model dump: " << *missing << std::endl;
        return kNoBundle;
    }
    std::mutex mutex;
    std::optional<std::string> dump;
    std::string failure;
    std::atomic<bool> answered{false};
    const auto client =
        ContentFilterClient::makeWithoutOptions(ContentFilterClient::applicationConfiguration());
    client->getModelDump([&](const ContentFilterClient::Result<std::string>& result) {
        std::lock_guard lock(mutex);
        if (auto* text = std::get_if<std::string>(&result))
            dump = *text;
        else
            failure = std::get<ContentFilterClient::Failure>(result).description();
        answered = true;
    });
    RunLoop::runUntil([&] { return answered.load(); }, ContentFilterClient::kCallTimeout + 5);
    int status = EXIT_SUCCESS;
    {
        std::lock_guard lock(mutex);
        if (dump) {
            std::cout << *dump << std::endl;
        } else {
            std::cerr << "No model dump: " << (answered ? failure : std::string("no answer")) << std::endl;
            status = EXIT_FAILURE;
        }
    }
    std::fflush(nullptr);
    std::_Exit(status);
}
