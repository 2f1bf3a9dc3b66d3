/*
 * Represents a bundle directory by loading its Info.plist once in the constructor and answering
 * later key lookups from that dictionary in memory. Resource lookups go to the disk on each call
 * instead. Absent values and values of the wrong kind come back empty or as a default rather than
 * as an error. The main bundle is located from the environment or the executable's path and is
 * kept for the life of the process.
 */
#include "platform/bundle/Bundle.h"

#include <cstdlib>

#include "platform/bundle/DecimalInteger.h"
#include "platform/bundle/PropertyListReader.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

const Logger& bundleLog() {
    static const Logger logger("Bundle");
    return logger;
}

std::filesystem::path mainBundlePath() {
    // An empty variable counts as unset. Without it, /opt/App/Contents/bin/tool gives /opt/App,
    // since the second parent is named Contents, while /usr/bin/tool gives /usr/bin.
    if (const char* env = std::getenv("KESTOVAR_BUNDLE_PATH"); env && *env) return env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    std::filesystem::path bin = exe.parent_path();
    std::filesystem::path contents = bin.parent_path();
    if (contents.filename() == "Contents") return contents.parent_path();
    return bin;
}

std::string fileURL(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // The unsigned type keeps bytes of 128 and above positive, so c >> 4 stays within the 16
    // digits. A space (0x20) becomes "%20", and each byte of a multi-byte character is escaped
    // separately.
    for (unsigned char c : path.string()) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // The prefix guarantees that out is not empty, so back() is valid even for an empty path.
    if (out.back() != '/') out += '/';
    return out;
}

}  // namespace

Bundle::Bundle(std::filesystem::path path) : path_(std::move(path)) {
    const auto infoPath = contentsPath() / "Info.plist";
    std::error_code ec;
    // An absent file is an ordinary case, so it returns before the logging below.
    if (!std::filesystem::exists(infoPath, ec)) return;
    std::string error;
    auto info = readPropertyListFile(infoPath, &error);
    if (info && info->dictionaryPtr()) {
        info_ = *info->dictionaryPtr();
    } else {
        bundleLog().error("Cannot read {}: {}", infoPath.string(), info ? "not a dictionary" : error);
    }
}

const Bundle& Bundle::main() {
    // The object is not deleted, so references to it still work while other statics are being
    // destroyed.
    static const Bundle* bundle = new Bundle(mainBundlePath());  // lives until exit
    return *bundle;
}

std::string Bundle::bundleURL() const { return fileURL(path_); }

std::optional<PlistValue> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
    return value ? value->stringValue() : std::nullopt;
}

std::optional<std::string> Bundle::executableName() const {
    auto value = objectForInfoDictionaryKey("CFBundleExecutable");
    return value ? value->stringValue() : std::nullopt;
}

std::optional<std::filesystem::path> Bundle::executablePath() const {
    auto name = executableName();
    if (!name) return std::nullopt;
    return contentsPath() / "bin" / *name;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    std::string file(name);
    if (!type.empty()) {
        // The type may come with or without its dot: "png" and ".png" both turn "icon" into
        // "icon.png".
        if (type.front() != '.') file += '.';
        file += type;
    }
    if (file.empty()) return std::nullopt;
    auto path = resourcePath() / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

std::optional<PlistValue> Bundle::propertyListResource(std::string_view name) const {
    auto path = pathForResource(name, "plist");
    if (!path) return std::nullopt;
    std::string error;
    auto value = readPropertyListFile(*path, &error);
    if (!value) bundleLog().error("Cannot read {}: {}", path->string(), error);
    return value;
}

std::int64_t Bundle::buildNumber() const {
    auto value = objectForInfoDictionaryKey("CFBundleVersion");
    std::string text = "0";
    if (value && value->stringPtr()) text = *value->stringPtr();
    // The whole text must be a number: "42" gives 42, while "1.2" and values beyond 64 bits give
    // 0.
    return parseDecimalInt64(text).value_or(0);
}

}  // namespace kestovar
