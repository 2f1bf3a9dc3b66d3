/*
 * Turns a bundle folder into the identity, program path and service name that starting an
 * extension needs, or into an error saying what is wrong. The checks run from the property list to
 * the identifier to the program file, and the first one that fails decides the error. Versions and
 * service name are optional and stay empty when absent.
 */
#include "platform/sysext/ExtensionBundle.h"

#include <unistd.h>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/PropertyListReader.h"
#include "platform/process/BundlePrograms.h"

namespace kestovar {

std::variant<ExtensionBundle, SystemExtensionError> readExtensionBundle(const std::filesystem::path& path) {
    auto invalid = [&](const std::string& problem) {
        return SystemExtensionError{SystemExtensionErrorCode::validationFailed,
                                    "The extension bundle " + path.string() + " is invalid: " + problem};
    };
    std::string problem;
    auto info = readPropertyListFile(path / "Contents" / "Info.plist", &problem);
    // With no info the reader's own words in problem explain why; with info that is no dictionary,
    // problem has nothing to say.
    if (!info || !info->dictionaryPtr()) return invalid(info ? "Info.plist is not a dictionary" : problem);
    Bundle bundle(path);
    auto identifier = bundle.bundleIdentifier();
    if (!identifier || identifier->empty()) {
        return SystemExtensionError{SystemExtensionErrorCode::extensionMissingIdentifier,
                                    "The extension bundle " + path.string() + " has no CFBundleIdentifier"};
    }
    auto program = programOfBundle(bundle);
    if (!program) return invalid("Info.plist has no usable CFBundleExecutable");
    std::error_code ec;
    // access() alone would accept a folder, whose X bit means it may be searched, so the file type
    // is tested as well.
    if (!std::filesystem::is_regular_file(*program, ec) || ::access(program->c_str(), X_OK) != 0)
        return invalid("the program " + program->string() + " is missing or not executable");
    // A missing key and a value that is not a string both give an empty string, so neither rejects
    // the bundle.
    auto text = [&](const char* key) {
        auto value = bundle.objectForInfoDictionaryKey(key);
        return value && value->stringPtr() ? *value->stringPtr() : std::string();
    };
    ExtensionBundle result;
    result.properties = {path, *identifier, text("CFBundleVersion"), text("CFBundleShortVersionString")};
    result.executable = *program;
    if (const auto networkExtension = bundle.objectForInfoDictionaryKey("NetworkExtension");
        networkExtension && networkExtension->dictionaryPtr()) {
        if (const PlistValue* name = networkExtension->find("NEMachServiceName"); name && name->stringPtr())
            result.serviceName = *name->stringPtr();
    }
    return result;
}

}  // namespace kestovar
