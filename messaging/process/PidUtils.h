#pragma once
// The process-information helpers that both programs initialise once at
// start-up. Here they need no library of their own: process paths, parents
// and identities come from /proc (platform/process), so initialising checks
// that /proc answers for this very process.
#include <filesystem>

extern "C" {
// 0 when the helpers are ready (at once when they already were), -1 when not;
// a failure prints one line on standard output.
int pidutils_init(void);
// 0; afterwards pidutils_init checks again.
int pidutils_deinit(void);
}

namespace kestovar {

inline constexpr const char* kPidUtilsInitializationFailure = "Unable to initialize PidUtils support";

// pidutils_init against another process table root (tests).
int pidutilsInit(const std::filesystem::path& procRoot);
bool pidutilsReady();

// The start-up step: initialises the helpers or ends the program with
// "Unable to initialize PidUtils support".
void initializeProcessInformation(const std::filesystem::path& procRoot = "/proc");

}  // namespace kestovar
