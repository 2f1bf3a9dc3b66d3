#pragma once
// Reads XML or binary property lists (libplist) into PlistValue trees.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/PlistValue.h"

namespace kestovar {

// Absent when the bytes are no property list (or hold kinds we do not keep,
// or nest too deep); `error` then says why.
std::optional<PlistValue> parsePropertyList(std::string_view bytes, std::string* error = nullptr);
std::optional<PlistValue> readPropertyListFile(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace kestovar
