#pragma once
// Where the session-mode extension layers keep their state (installed
// extension bundles, the filter configuration): $KESTOVAR_STATE_DIR when set,
// else the folder of the user defaults ($XDG_CONFIG_HOME/kestovar).
#include <filesystem>

namespace kestovar {

std::filesystem::path sessionStateDirectory();

}  // namespace kestovar
