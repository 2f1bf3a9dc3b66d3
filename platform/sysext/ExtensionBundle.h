#pragma once
// Reads what the extension layer needs of a bundle folder: its identity,
// versions and service name from Contents/Info.plist, and its program
// Contents/bin/<CFBundleExecutable>.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/sysext/SystemExtension.h"

namespace kestovar {

struct ExtensionBundle {
    SystemExtensionProperties properties;
    std::filesystem::path executable;
    std::string serviceName;  // NetworkExtension's NEMachServiceName; empty when it names none
};

// The bundle, or why it cannot serve: extensionMissingIdentifier when its
// Info.plist names no identifier, validationFailed when the Info.plist cannot
// be read or names no program file that can run.
std::variant<ExtensionBundle, SystemExtensionError> readExtensionBundle(const std::filesystem::path& bundle);

}  // namespace kestovar
