#pragma once
// The application's data folder: $XDG_DATA_HOME/kestovar, falling back to
// ~/.local/share/kestovar; created with its parents when missing.
#include <filesystem>

namespace kestovar {

// A failure to create the folder is logged and the path returned anyway.
std::filesystem::path applicationSupportDirectory();

}  // namespace kestovar
