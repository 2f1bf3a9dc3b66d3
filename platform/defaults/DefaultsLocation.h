#pragma once
// Where defaults files live: $KESTOVAR_CONFIG_DIR, else $XDG_CONFIG_HOME/kestovar,
// else ~/.config/kestovar; one file "<domain>.json" per domain.
#include <filesystem>
#include <string>
#include <string_view>

namespace kestovar {

// The application's own domain and the suite shared with the launcher.
inline constexpr std::string_view kStandardDefaultsDomain = "local.kestovar.Kestovar";
inline constexpr std::string_view kGroupDefaultsSuite = "QK5ZR2WX9T.local.kestovar.Kestovar";

std::filesystem::path defaultsDirectory();
// Throws std::invalid_argument when the domain could not name a file of its own
// (empty, a path separator, a leading point, control characters, too long).
std::filesystem::path defaultsFilePath(std::string_view domain);

}  // namespace kestovar
