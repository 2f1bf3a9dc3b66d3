#pragma once
// What the extension's service is started with: the service name, the peers it
// lets in and the versions getInfo reports. The program takes them from its own
// bundle; tests give them directly.
#include <filesystem>
#include <optional>
#include <string>

#include "extension/service/ServicePeers.h"
#include "platform/bundle/Bundle.h"
#include "platform/sysext/RunMode.h"

namespace kestovar {

struct XPCServiceSettings {
    std::string serviceName;
    ServicePeers peers;
    // getInfo's "CFBundleShortVersionString" and "CFBundleVersion".
    std::string shortVersion = "0.0";
    std::string bundleVersion = "0";

    // From the extension's bundle: its Mach service name (a missing one ends the
    // process), its versions, the configured user (configuredFilterUser()) and the
    // application's executable: of the application bundle that contains the
    // extension, else the one recorded at activation (readApplicationRecord). In
    // system mode an extension that knows neither grants the model-sync endpoint to
    // nobody; in session mode, to every admitted client.
    static XPCServiceSettings fromBundle(const Bundle& extension, RunMode mode = currentRunMode());
};

// The executable of the application bundle that holds the extension bundle
// (<app>/Contents/Library/SystemExtensions/<extension>); nothing when the
// extension lies elsewhere or the application names no executable.
std::optional<std::filesystem::path> containingApplicationExecutable(const Bundle& extension);

}  // namespace kestovar
