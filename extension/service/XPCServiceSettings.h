#pragma once
// What the extension's service is started with: the service name, the peers it
// lets in and the versions getInfo reports. The program takes them from its own
// bundle; tests give them directly.
#include <filesystem>
#include <optional>
#include <string>

#include "extension/service/ServicePeers.h"
#include "platform/bundle/Bundle.h"

namespace kestovar {

struct XPCServiceSettings {
    std::string serviceName;
    ServicePeers peers;
    // getInfo's "CFBundleShortVersionString" and "CFBundleVersion".
    std::string shortVersion = "0.0";
    std::string bundleVersion = "0";

    // From the extension's bundle: its Mach service name (a missing one ends the
    // process), its versions, the executable of the application that contains
    // it, and the configured user (configuredFilterUser()).
    static XPCServiceSettings fromBundle(const Bundle& extension);
};

// The executable of the application bundle that holds the extension bundle
// (<app>/Contents/Library/SystemExtensions/<extension>); nothing when the
// extension lies elsewhere or the application names no executable.
std::optional<std::filesystem::path> containingApplicationExecutable(const Bundle& extension);

}  // namespace kestovar
