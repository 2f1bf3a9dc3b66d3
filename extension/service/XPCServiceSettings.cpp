/*
 * Fills the settings the extension's service starts with from the extension bundle, the configured
 * user and, when the bundle's place on disk does not tell, the application recorded at activation.
 * Both ways of finding the application feed one field, and when it stays empty the run mode
 * decides who may ask for the model-sync endpoint.
 */
#include "extension/service/XPCServiceSettings.h"

#include "messaging/status/MachServiceName.h"
#include "platform/log/Log.h"
#include "platform/sysext/ApplicationRecord.h"

namespace kestovar {

namespace {

std::string infoText(const Bundle& bundle, std::string_view key, std::string fallback) {
    auto value = bundle.objectForInfoDictionaryKey(key);
    if (!value) return fallback;
    // A value without a string form gives the fallback too, like a missing key.
    return value->stringValue().value_or(std::move(fallback));
}

}  // namespace

std::optional<std::filesystem::path> containingApplicationExecutable(const Bundle& extension) {
    // Works on the path's text alone: for /a/K/Contents/Library/SystemExtensions/E the folder is
    // the one named SystemExtensions, and three parents up from it lies /a/K.
    const auto folder = extension.bundlePath().lexically_normal().parent_path();
    if (folder.filename() != "SystemExtensions" || folder.parent_path().filename() != "Library" ||
        folder.parent_path().parent_path().filename() != "Contents")
        return std::nullopt;
    Bundle application(folder.parent_path().parent_path().parent_path());
    return application.executablePath();
}

XPCServiceSettings XPCServiceSettings::fromBundle(const Bundle& extension, RunMode mode) {
    XPCServiceSettings settings;
    settings.serviceName = machServiceName(extension);
    settings.shortVersion = infoText(extension, "CFBundleShortVersionString", "0.0");
    settings.bundleVersion = infoText(extension, "CFBundleVersion", "0");
    settings.peers.allowedUser = configuredFilterUser();
    settings.peers.applicationExecutable = containingApplicationExecutable(extension);
    // Also reached when a containing application was found but names no executable.
    if (!settings.peers.applicationExecutable)
        settings.peers.applicationExecutable = readApplicationRecord(extension.bundlePath());
    if (settings.peers.applicationExecutable) return settings;
    const Logger log("XPC Listener");
    if (mode == RunMode::system) {
        // Any program of the served user could otherwise block or allow applications.
        settings.peers.noApplication = true;
        log.error("The extension lies in no application bundle and no application was recorded at its activation: "
                  "no client gets the model-sync endpoint");
    } else {
        log.error("The extension lies in no application bundle: every admitted client may ask for the model-sync endpoint");
    }
    return settings;
}

}  // namespace kestovar
