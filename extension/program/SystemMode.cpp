/*
 * Prepares the filter program for running as root: arguments become environment variables, output
 * moves to a root-only log, then come the folders, the instance lock, the log keeper, the flow
 * source and the DNS tap, in that order. What must last as long as the run is stored in the
 * caller's SystemModeRun. The kernel flow source is made only when the registered factory is
 * called; a weak pointer under a mutex remembers it, and through that the engine's setup obtains
 * it as its kernel policy.
 */
#include "extension/program/SystemMode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "extension/dns/DnsCache.h"
#include "extension/program/DnsPacketFeed.h"
#include "extension/program/RootLogKeeper.h"
#include "extension/program/RootOutput.h"
#include "extension/service/ServicePeers.h"
#include "platform/log/Log.h"
#include "platform/netext/FilterProviderHost.h"
#include "platform/netext/kernel/KernelFlowSource.h"
#include "platform/netext/nflog/DnsPacketTap.h"
#include "platform/sysext/RunMode.h"
#include "platform/sysext/SystemExtension.h"

namespace kestovar {
namespace {

const Logger& systemModeLog() {
    static const Logger logger("SystemMode");
    return logger;
}

// The cgroup2 folder whose processes the kernel source sees (tests confine it); all of them without.
constexpr const char* kKernelCgroupVariable = "KESTOVAR_KERNEL_CGROUP";

std::optional<std::filesystem::path> confinedCgroup() {
    const char* cgroup = std::getenv(kKernelCgroupVariable);
    if (!cgroup || !*cgroup) return std::nullopt;
    return std::filesystem::path(cgroup);
}

// Guards `kernelSource`, which the flow source factory writes and systemModeKernelPolicy reads.
// The pointer is weak, so remembering the source here does not keep it alive after its owners let
// it go.
std::mutex kernelSourceMutex;
std::weak_ptr<KernelFlowSource> kernelSource;

}  // namespace

SystemModeRun::SystemModeRun() = default;
SystemModeRun::~SystemModeRun() = default;

bool takeSystemModeArguments(int argc, char** argv, SystemModeArguments& arguments, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kSystemModeArgument) == 0) {
            ::setenv(kRunModeVariable, "system", 1);
        } else if (std::strcmp(argv[i], kFilterUserArgument) == 0 && i + 1 < argc) {
            ::setenv(kFilterUserVariable, argv[++i], 1);
        } else if (std::strcmp(argv[i], kRestartOnFailureArgument) == 0) {
            arguments.restartOnFailure = true;
        } else {
            // A --filter-user that comes last has no value to take and ends here too. Variables
            // set by earlier arguments stay set.
            why = std::string("unknown argument ") + argv[i];
            return false;
        }
    }
    return true;
}

std::optional<std::string> prepareRootFolder(const std::filesystem::path& folder) {
    struct stat st {};
    // lstat looks at the name itself: a link is seen as a link and refused below, even when it
    // leads to a proper folder.
    if (::lstat(folder.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return "cannot make " + folder.string() + ": " + ec.message();
        // Read again, because the checks below need the owner and mode of the folder just made.
        // Under a umask of 077, for example, it starts as 0700 and is then opened to 0755.
        if (::lstat(folder.c_str(), &st) != 0) return "cannot read " + folder.string();
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    if (st.st_uid != ::geteuid()) return folder.string() + " belongs to another user";
    // Nobody else may put or replace a socket or a file here.
    if ((st.st_mode & 07777) != 0755 && ::chmod(folder.c_str(), 0755) != 0)
        return "cannot protect " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

std::optional<std::string> sendSystemModeOutputToRootLog() {
    const auto state = systemStateDirectory();
    // The folder comes first, since opening the log creates the file but not the folder around it.
    auto folderProblem = prepareRootFolder(state);
    auto problem = keepOutputWithRoot(state / kRootLogFile);
    // A folder problem is told only together with a log problem. Alone it is not lost:
    // setUpSystemMode prepares the same folder again and refuses to run with that reason.
    if (folderProblem && problem) return *folderProblem + "; " + *problem;
    return problem;
}

std::optional<std::string> setUpSystemMode(SystemModeRun& run) {
    if (::geteuid() != 0) return "system mode needs root";
    ::umask(022);
    const auto runtime = systemRuntimeDirectory();
    const auto state = systemStateDirectory();
    for (const auto& folder : {std::filesystem::path(kMachineLockFolder), runtime, state})
        if (auto why = prepareRootFolder(folder)) return why;
    // Before anything is loaded: a second program would hook every socket a second time, and one
    // started with another runtime folder would hook the same sockets all the same.
    if (auto why = run.instance.take(instanceLockFile(confinedCgroup()))) return why;
    // Only now: a refused start leaves the running program's log where it is.
    setAsideLargeRootLog(state / kRootLogFile);
    // The keeper first looks after a full period, so the call above covers a log that was already
    // too large at the start.
    run.logKeeper = std::make_unique<RootLogKeeper>(state / kRootLogFile);
    // The layers below look here from now on, whatever the caller's session said.
    ::setenv("KESTOVAR_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("KESTOVAR_STATE_DIR", state.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    systemModeLog().info("System mode: sockets in {}, state in {}, serving user {} besides root", runtime.string(), state.string(),
               static_cast<long>(configuredFilterUser()));

    const char* scenario = std::getenv(NEProvider::scenarioVariable);
    // An empty variable counts as none. With a scenario named, no factory is registered here, so
    // systemModeKernelPolicy has nothing to return.
    if (!scenario || !*scenario) {
        KernelFlowSource::Options options;
        options.cgroup = confinedCgroup();
        // The options are captured by value: the factory may be called after this function has
        // returned and its locals are gone.
        NEProvider::setFlowSourceFactory([options] {
            auto source = KernelFlowSource::make(options);
            std::lock_guard lock(kernelSourceMutex);
            kernelSource = source;
            return source;
        });
        systemModeLog().info("Flows come from the kernel{}", options.cgroup ? " (cgroup " + options.cgroup->string() + ")" : "");
    }

    run.dnsTap = std::make_unique<DnsPacketTap>(DnsLogRules{});
    if (auto why = run.dnsTap->start(DnsPacketFeed(DnsCache::shared()))) {
        systemModeLog().error("DNS answers will not name remote hosts: {}", *why);
        // System mode runs on without the tap. The empty pointer tells main that there is nothing
        // to stop at the end.
        run.dnsTap.reset();
    }
    return std::nullopt;
}

std::shared_ptr<KernelPolicy> systemModeKernelPolicy() {
    std::lock_guard lock(kernelSourceMutex);
    // Null until the factory has made a source, and again once that source is gone;
    // productionServices then gives the engine no kernel policy.
    return kernelSource.lock();
}

}  // namespace kestovar
