/*
 * Decides between system and session mode and names the folders of system mode. The facts are
 * gathered from the process first and judged separately in chooseRunMode, so the decision itself
 * can be fed any set of clues. Environment variables are read through one helper that treats an
 * empty value like an unset one.
 */
#include "platform/sysext/RunMode.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/bundle/Bundle.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Lexically inside `prefix`, after resolving links of what exists.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& prefix) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    // Path elements are compared, not characters: /usr/lib/kestovar/Kestovar gives "Kestovar" and
    // is inside, while /usr/lib/kestovar-old gives "../kestovar-old" and is not, though the text
    // starts alike.
    auto relative = resolved.lexically_relative(prefix);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

RunMode chooseRunMode(const RunModeClues& clues) {
    if (clues.explicitMode) {
        if (*clues.explicitMode == "system") return RunMode::system;
        if (*clues.explicitMode == "session") return RunMode::session;
        static const Logger log("RunMode");
        log.error("{}={} names no run mode (session or system); choosing one from the other clues", kRunModeVariable,
                  *clues.explicitMode);
    }
    // Tested before the user, so root with a folder override still gets session mode unless the
    // mode is given explicitly.
    if (clues.folderOverrides) return RunMode::session;
    if (clues.effectiveUser == 0) return RunMode::system;
    if (clues.bundle && isInside(*clues.bundle, kSystemInstallPrefix)) return RunMode::system;
    return RunMode::session;
}

RunModeClues currentRunModeClues() {
    RunModeClues clues;
    clues.explicitMode = variable(kRunModeVariable);
    clues.folderOverrides = variable("KESTOVAR_STATE_DIR") || variable("KESTOVAR_RUNTIME_DIR");
    clues.effectiveUser = ::geteuid();
    clues.bundle = Bundle::main().bundlePath();
    return clues;
}

RunMode currentRunMode() { return chooseRunMode(currentRunModeClues()); }

const char* runModeName(RunMode mode) { return mode == RunMode::system ? "system" : "session"; }

std::filesystem::path systemStateDirectory() {
    // A relative value is ignored, as its meaning would change with the working directory. front()
    // has a character to read because variable() returns no empty string.
    if (auto dir = variable("KESTOVAR_STATE_DIR"); dir && dir->front() == '/') return *dir;
    return "/var/lib/kestovar";
}

std::filesystem::path systemRuntimeDirectory() {
    if (auto dir = variable("KESTOVAR_RUNTIME_DIR"); dir && dir->front() == '/') return *dir;
    return "/run/kestovar";
}

bool systemdIsInit(const std::filesystem::path& procRoot) {
    // sd_booted()'s own test, then the name of pid 1 (a container may carry the folder).
    std::error_code ec;
    // procRoot does not apply to this folder, only to the lookup of pid 1 below.
    if (!std::filesystem::is_directory("/run/systemd/system", ec)) return false;
    std::ifstream comm(procRoot / "1" / "comm");
    std::string name;
    // getline drops the newline that ends comm; a file that cannot be read leaves name empty, and
    // the answer is false.
    std::getline(comm, name);
    return name == "systemd";
}

}  // namespace kestovar
