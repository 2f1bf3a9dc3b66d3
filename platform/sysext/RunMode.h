#pragma once
// Which of the two run modes this process is in. Session mode: everything runs
// as the user, under the user's runtime and configuration folders; the filter
// sees scripted flows only. System mode: the filter program runs as root,
// listens in /run/kestovar and keeps its state in /var/lib/kestovar; only this
// mode sees and blocks real traffic.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kestovar {

enum class RunMode { session, system };

// Names a run mode explicitly ("session" or "system"); wins over every other clue.
inline constexpr const char* kRunModeVariable = "KESTOVAR_RUN_MODE";
// Where an installed application bundle lives.
inline constexpr const char* kSystemInstallPrefix = "/usr/lib/kestovar";
// The bundle the package installs there: the only home of the privileged parts.
inline constexpr const char* kInstalledApplicationBundle = "/usr/lib/kestovar/Kestovar";

struct RunModeClues {
    std::optional<std::string> explicitMode;  // the variable's value
    bool folderOverrides = false;             // KESTOVAR_STATE_DIR or KESTOVAR_RUNTIME_DIR set (a sandbox)
    uid_t effectiveUser = 0;
    std::optional<std::filesystem::path> bundle;  // the running program's bundle
};

// The explicit mode when valid; else session inside a sandbox of folder
// overrides; else system for root or for a bundle installed under the
// install prefix; else session.
RunMode chooseRunMode(const RunModeClues& clues);
// The clues of this process (environment, effective user, main bundle).
RunModeClues currentRunModeClues();
RunMode currentRunMode();

const char* runModeName(RunMode mode);

// System mode's folders; KESTOVAR_STATE_DIR / KESTOVAR_RUNTIME_DIR replace them (tests).
std::filesystem::path systemStateDirectory();
std::filesystem::path systemRuntimeDirectory();

// Whether systemd runs the machine (it is pid 1): then the filter program is a unit.
bool systemdIsInit(const std::filesystem::path& procRoot = "/proc");

}  // namespace kestovar
