#pragma once
// The file that names a program started detached: "<pid> <start ticks>\n" in
// the install folder beside the program's bundle (<folder>/<identifier>.pid).
// It names the program only while that runs: the program removes it when it
// ends, and the application removes one whose program is gone (it crashed, or
// was killed) when it starts.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process/ProcessTable.h"

namespace kestovar {

struct ProgramPidRecord {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;

    std::string text() const;
};

// The record the file holds; nothing when it is missing or not one.
std::optional<ProgramPidRecord> readProgramPidFile(const std::filesystem::path& path);

// The pid file of the program whose bundle is `bundle` (an installed extension bundle).
std::filesystem::path programPidFileOf(const std::filesystem::path& bundle, const std::string& identifier);

enum class ProgramPidState {
    running,  // the process it names runs `executable`
    gone,     // missing, unreadable as a record, or its process ended (or is another program now)
    unknown,  // its process lives but what it runs cannot be seen (another user's, or no executable given)
};

ProgramPidState programPidState(const std::filesystem::path& path,
                                const std::optional<std::filesystem::path>& executable,
                                const ProcessTable& table = ProcessTable());

// Why the program's last start ended without serving, in its own words ("<folder>/<identifier>.failed",
// beside the pid file): a detached program has nobody to hand its exit status or its standard error to,
// so it leaves its reason here as it ends; the next start removes it.
std::filesystem::path programFailureFileOf(const std::filesystem::path& bundle, const std::string& identifier);
void writeProgramFailure(const std::filesystem::path& path, const std::string& why);
// The reason, when a failed start left one.
std::optional<std::string> readProgramFailure(const std::filesystem::path& path);

// Removes the file when it names this very process: what a program does as it ends. Another
// program's record (a newer start) stays.
void removeOwnProgramPidFile(const std::filesystem::path& path, const ProcessTable& table = ProcessTable());

}  // namespace kestovar
