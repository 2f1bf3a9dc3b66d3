#pragma once
// A bundle directory: <bundle>/Contents/Info.plist, Contents/bin/<executable>,
// Contents/Resources/. A program finds its own (the main bundle) from its
// executable's path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/PlistValue.h"

namespace kestovar {

class Bundle {
public:
    // Reads Contents/Info.plist; a missing or unreadable one (the latter is
    // logged) leaves the information dictionary empty.
    explicit Bundle(std::filesystem::path path);

    // The bundle of the running program, made once: $KESTOVAR_BUNDLE_PATH when
    // set, else the folder above "Contents" when the executable lies in
    // <bundle>/Contents/bin, else the executable's own folder (no Info.plist).
    static const Bundle& main();

    const std::filesystem::path& bundlePath() const { return path_; }
    // "file://" URL of the bundle folder, ending in "/".
    std::string bundleURL() const;
    std::filesystem::path contentsPath() const { return path_ / "Contents"; }
    std::filesystem::path resourcePath() const { return contentsPath() / "Resources"; }
    // Contents/bin/<CFBundleExecutable>; absent without that name.
    std::optional<std::filesystem::path> executablePath() const;

    const PlistDictionary& infoDictionary() const { return info_; }
    std::optional<PlistValue> objectForInfoDictionaryKey(std::string_view key) const;
    // "CFBundleIdentifier" and "CFBundleExecutable" when they are text.
    std::optional<std::string> bundleIdentifier() const;
    std::optional<std::string> executableName() const;

    // The file "<name>.<type>" (or "<name>" when type is empty) in Resources, when it exists.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type) const;
    // The property list "<name>.plist" in Resources; absent (logged when it
    // exists but does not read) otherwise.
    std::optional<PlistValue> propertyListResource(std::string_view name) const;

    // "CFBundleVersion" read as a decimal integer; "0" stands in when it is
    // absent or not text, and 0 when the text is no integer. Never fails.
    std::int64_t buildNumber() const;

private:
    std::filesystem::path path_;
    PlistDictionary info_;
};

}  // namespace kestovar
