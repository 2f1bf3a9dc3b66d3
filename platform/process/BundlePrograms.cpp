/*
 * Maps between a program and its bundle by path layout: one direction also requires Info.plist to
 * exist, the other builds the path without checking that the program is there.
 */
#include "platform/process/BundlePrograms.h"

namespace kestovar {

std::optional<std::filesystem::path> bundleOfExecutable(const std::filesystem::path& program) {
    auto bin = program.parent_path();
    auto contents = bin.parent_path();
    if (bin.filename() != "bin" || contents.filename() != "Contents") return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(contents / "Info.plist", ec)) return std::nullopt;
    return contents.parent_path();
}

std::optional<std::filesystem::path> programOfBundle(const Bundle& bundle) {
    auto name = bundle.executableName();
    // Such names would make the joined path point at something other than a direct entry of the
    // bin folder.
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos)
        return std::nullopt;
    return bundle.contentsPath() / "bin" / *name;
}

}  // namespace kestovar
