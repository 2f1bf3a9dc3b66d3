#pragma once
// Programs and the bundles they lie in (<bundle>/Contents/bin/<program>).
#include <filesystem>
#include <optional>

#include "platform/bundle/Bundle.h"

namespace kestovar {

// The bundle a program file lies in: <bundle>/Contents/bin/<program>, when
// <bundle>/Contents/Info.plist exists.
std::optional<std::filesystem::path> bundleOfExecutable(const std::filesystem::path& program);

// The bundle's program, Contents/bin/<CFBundleExecutable>, when that name is
// a plain file name (so the program lies inside the bundle).
std::optional<std::filesystem::path> programOfBundle(const Bundle& bundle);

}  // namespace kestovar
