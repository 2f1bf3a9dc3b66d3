/*
 * Checks at start-up that the process table under a given root can answer for the calling process,
 * and records success in one process-wide flag that the C entry points and the C++ functions
 * share.
 */
#include "messaging/process/PidUtils.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/log/Log.h"
#include "platform/process/ProcessTable.h"

namespace kestovar {
namespace {

std::atomic<bool> ready{false};

}  // namespace

int pidutilsInit(const std::filesystem::path& procRoot) {
    if (ready) return 0;
    ProcessTable table(procRoot);
    pid_t self = ::getpid();
    // The process asks about itself because its own entry must exist. A failure leaves the flag
    // false, so a later call probes again.
    if (!table.executablePath(self) || !table.parentPid(self)) {
        std::printf("Unable to read process information from %s\n", procRoot.c_str());
        std::fflush(stdout);
        return -1;
    }
    ready = true;
    return 0;
}

bool pidutilsReady() { return ready; }

void initializeProcessInformation(const std::filesystem::path& procRoot) {
    if (pidutilsInit(procRoot) == 0) return;
    Logger("Main").fault("{}", kPidUtilsInitializationFailure);
    std::fprintf(stderr, "Fatal error: %s\n", kPidUtilsInitializationFailure);
    std::abort();
}

}  // namespace kestovar

extern "C" int pidutils_init(void) { return kestovar::pidutilsInit("/proc"); }

extern "C" int pidutils_deinit(void) {
    kestovar::ready = false;
    return 0;
}
