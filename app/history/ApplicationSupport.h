#pragma once
// The application's data folder: $XDG_DATA_HOME/kestovar, else the user's
// home folder's .local/share/kestovar. It holds the user's history, so it is
// the user's alone (mode 0700) and never a shared folder.
#include <filesystem>
#include <optional>

namespace kestovar {

// Created with its parents when missing; a failure to create it is logged and
// the path returned anyway. None when the user has no home folder.
std::optional<std::filesystem::path> applicationSupportDirectory();

}  // namespace kestovar
