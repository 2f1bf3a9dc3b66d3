/*
 * Reads a nested Info.plist entry, first the dictionary and then the text inside it, with one
 * function that reports absence and one that ends the process.
 */
#include "messaging/status/MachServiceName.h"

#include "messaging/status/XPCConnection.h"

namespace kestovar {

std::optional<std::string> findMachServiceName(const Bundle& bundle) {
    const auto networkExtension = bundle.objectForInfoDictionaryKey("NetworkExtension");
    if (!networkExtension || !networkExtension->dictionaryPtr()) return std::nullopt;
    const PlistValue* name = networkExtension->find("NEMachServiceName");
    if (!name || !name->stringPtr()) return std::nullopt;
    // The text is copied out because name points into the local networkExtension value, which is
    // destroyed on return.
    return *name->stringPtr();
}

std::string machServiceName(const Bundle& bundle) {
    auto name = findMachServiceName(bundle);
    if (!name) fatalError("Mach service name missing from Info.plist");
    return *name;
}

}  // namespace kestovar
