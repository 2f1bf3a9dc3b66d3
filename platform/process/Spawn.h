#pragma once
// Starting another program without a shell: the program's path is executed
// as given, with exactly the arguments given.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kestovar {

struct SpawnOptions {
    // Arguments after argv[0] (which is the program's path).
    std::vector<std::string> arguments;
    // Wait for the child in the background so that it leaves no zombie
    // behind; off when the caller waits for it itself.
    bool reap = true;
    // Standard output and error to /dev/null instead of ours: for a program
    // whose output must not reach whoever reads ours (a root program started
    // for a user), and which would end on a write once that reader is gone.
    bool withoutOurOutput = false;
    // When set, the child's standard error goes to this descriptor instead:
    // for a caller that reads what the program says of a failure.
    int standardError = -1;
};

// Starts the program in a session of its own, with standard input from
// /dev/null, no descriptors of ours beyond standard output and error (those
// too go to /dev/null with withoutOurOutput), and
// default signal handling. Returns the child's pid; on failure sets `error`
// (a failed exec, e.g. a missing file, is reported here too) and returns -1.
pid_t spawnDetached(const std::filesystem::path& program, const SpawnOptions& options, std::error_code& error);

}  // namespace kestovar
